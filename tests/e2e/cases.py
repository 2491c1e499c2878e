"""End-to-end cases: a command line, the files it finds, and what it leaves.

Expected texts use "\\n" for a line end the program writes; on Windows it
is CR LF. In an expected standard output, ASSERTION_STOP stands for the
assertion stop of a malformed trace line, whatever line of the reader's
source it names. Input files are written byte for byte and must be unchanged
afterwards unless `after` names them.
"""

from dataclasses import dataclass, field

BOTH = ("posix", "windows")
ASSERTION_STOP = "<assertion stop>"


@dataclass
class Case:
    name: str
    args: list
    files: dict = field(default_factory=dict)  # name -> str or bytes, written before the run
    stdout: str = ""
    status: int = 0
    after: dict = field(default_factory=dict)  # name -> expected text, or None for "must not exist"
    owner_only: list = field(default_factory=list)  # files no one but their owner may read (POSIX)
    platforms: tuple = BOTH


USAGE = (
    "Usage: %s [-l [logfile]] [ -s [scriptfile]] [-p [filter:]password ...]\n"
    "          [-r rowcount] [ -g ] infile\n"
    "   -l logfile - file where list of objects will be logged. Stdout if no file\n"
    "      specified.\n"
    "   -s scriptfile - name for a generated rowprobe script to extract data from\n"
    "      objects referenced in infile. Default value is <basename infile>.dump.xml.\n"
    "   -p [filter:]password - the password to be used when logging into the data\n"
    "      source. Filter is used to associate a password with the connection string\n"
    "      of a data source.\n"
    "   -c rowcount is the number of rows to retrieve ( default is '1000' )\n"
    "   -r generates random data for the recreated tables.\n"
)
NOT_ENOUGH = "Not enough command line parameters\n" + USAGE


def invalid(word):
    return f"Invalid command line argument {word}.\n{USAGE}\n"


def creating(path):
    return f"Creating script file ({path}) for writing.\n"


def line(connection, dbtype, kind, name):
    """One cache-object event line of a trace, as the traced software writes it."""
    return (f'<TraceEvent pid="12" time="10:00:01">-- CACHEOBJECT "{connection}" {dbtype} {kind} {name}'
            f"</TraceEvent>\r\n")


OTHER = '<TraceEvent pid="12" time="10:00:00">Connect DSN=Sales</TraceEvent>\r\n'
SALES = "DSN=Sales;UID=rep"
STOCK = "DSN=Stock;UID=wh"

# Three objects of two data sources, one of them named twice.
TRACE = (OTHER + line(SALES, "QX", "TABLE", "SALES.DBO.ORDERS") + OTHER
         + line(STOCK, "QY", "VIEW", "STOCK.DBO.LEVELS") + line(SALES, "QX", "TABLE", "SALES.DBO.ORDERS")
         + line(SALES, "QX", "INVALID", "SALES.DBO.ITEMS"))
TRACE_LOG = (f"{SALES} ( QX ) TABLE - ITEMS\n"
             f"{STOCK} ( QY ) VIEW - LEVELS\n"
             f"{SALES} ( QX ) TABLE - ORDERS\n")
MALFORMED = line(SALES, "QX", "TABLE", "SALES.DBO.ORDERS") + "-- CACHEOBJECT no quotes here\r\n"


CASES = [
    # Command line and files.
    Case("no_arguments", [], stdout=NOT_ENOUGH, status=1),
    Case("trace_alone_prints_nothing", ["t.trc"], {"t.trc": TRACE}),
    Case("log_to_stdout", ["-l", "t.trc"], {"t.trc": TRACE}, stdout=TRACE_LOG),
    Case("log_to_file", ["-l", "out.log", "t.trc"], {"t.trc": TRACE}, after={"out.log": TRACE_LOG}),
    Case("log_file_replaced", ["-l", "out.log", "t.trc"], {"t.trc": TRACE, "out.log": "old text\n"},
         after={"out.log": TRACE_LOG}),
    Case("last_log_option_wins", ["-l", "first.log", "-l", "t.trc"], {"t.trc": TRACE}, stdout=TRACE_LOG,
         after={"first.log": ""}),
    Case("log_then_script_without_names", ["-l", "-s", "t.trc"], {"t.trc": TRACE},
         stdout=creating("t.dump.xml") + TRACE_LOG, after={"t.dump.xml": ""}, owner_only=["t.dump.xml"]),
    Case("lone_option_word_is_the_trace", ["-l"], {"-l": TRACE}),
    Case("log_before_hyphen_trace", ["-l", "-x"], {"-x": TRACE}, stdout=TRACE_LOG),
    Case("password_uses_up_the_trace", ["-p", "t.trc"], {"t.trc": TRACE}, stdout=NOT_ENOUGH, status=1),
    Case("row_count_uses_up_the_trace", ["-c", "5.trc"], {"5.trc": TRACE}, stdout=NOT_ENOUGH, status=1),
    Case("row_count_before_the_trace", ["-c", "t.trc"], {"t.trc": TRACE}, stdout=invalid("t.trc"), status=1),
    Case("password_looks_like_option", ["-p", "-x", "t.trc"], {"t.trc": TRACE}, stdout=invalid("-x"), status=1),
    Case("row_count_not_a_number", ["-c", "abc", "t.trc"], {"t.trc": TRACE}, stdout=invalid("abc"), status=1),
    Case("row_count_negative", ["-c", "-5", "t.trc"], {"t.trc": TRACE}, stdout=invalid("-5"), status=1),
    Case("g_is_no_option", ["-g", "t.trc"], {"t.trc": TRACE}, stdout=invalid("-g"), status=1),
    Case("upper_case_option", ["-L", "t.trc"], {"t.trc": TRACE}, stdout=invalid("-L"), status=1),
    Case("extra_word", ["-l", "x.log", "word", "t.trc"], {"t.trc": TRACE}, stdout=invalid("word"), status=1,
         after={"x.log": ""}),
    Case("missing_trace", ["-l", "x.log", "none.trc"], stdout="Cannot open input file (none.trc) for reading\n",
         status=1, after={"x.log": ""}),
    Case("trace_is_a_folder", ["-l", "sub"], {"sub/a.trc": TRACE},
         stdout="Cannot open input file (sub) for reading\n", status=1),
    Case("log_file_cannot_open", ["-l", "no/x.log", "t.trc"], {"t.trc": TRACE},
         stdout="Cannot open output file (no/x.log) for writing.\n", status=1),
    Case("log_file_is_the_trace", ["-l", "t.trc", "-r", "t.trc"], {"t.trc": TRACE},
         stdout="Cannot open output file (t.trc) for writing: it is the input file.\n", status=1),
    Case("log_file_is_the_trace_by_another_path", ["-l", "./t.trc", "-r", "t.trc"], {"t.trc": TRACE},
         stdout="Cannot open output file (./t.trc) for writing: it is the input file.\n", status=1),
    Case("script_is_the_trace", ["-s", "t.trc", "-r", "t.trc"], {"t.trc": TRACE},
         stdout="Cannot open script file (t.trc) for writing: it is the input file.\n", status=1),
    Case("script_is_the_log", ["-l", "x.log", "-s", "x.log", "t.trc"], {"t.trc": TRACE},
         stdout="Cannot open script file (x.log) for writing: it is the log file.\n", status=1,
         after={"x.log": ""}),
    Case("script_cannot_open", ["-s", "no/x.xml", "t.trc"], {"t.trc": TRACE},
         stdout="Cannot open script file (no/x.xml) for writing.\n", status=1),

    # Reading the trace.
    Case("empty_trace", ["-l", "t.trc"], {"t.trc": ""}),
    Case("trace_without_objects", ["-l", "t.trc"], {"t.trc": OTHER * 3}),
    Case("object_types", ["-l", "t.trc"],
         {"t.trc": line("c", "QX", "INVALID", "S.A") + line("c", "QX", "VIEW", "S.B")
          + line("c", "QX", "TABLE", "S.C") + line("c", "QX", "PROC", "S.D") + line("c", "QX", "view", "S.E")},
         stdout="c ( QX ) view - E\nc ( QX ) PROC - D\nc ( QX ) TABLE - C\nc ( QX ) VIEW - B\nc ( QX ) TABLE - A\n"),
    Case("first_type_of_an_object_wins", ["-l", "t.trc"],
         {"t.trc": line("c", "QX", "TABLE", "S.A") + line("c", "QY", "VIEW", "S.A") + line("d", "QZ", "VIEW", "S.A")},
         stdout="d ( QZ ) VIEW - A\nc ( QX ) TABLE - A\n"),
    Case("unix_line_ends_and_bytes_kept", ["-l", "t.trc"],
         {"t.trc": b'-- CACHEOBJECT "caf\xe9\tx" Q T s.n\r\x1a\n-- CACHEOBJECT "c" Q T s.m \n'},
         stdout="c ( Q ) T - m \ncaf\xe9\tx ( Q ) T - n\r\x1a\n"),
    Case("zero_byte_ends_a_line", ["-l", "t.trc"],
         {"t.trc": b'-- CACHEOBJECT "c" Q T s.n\0tail\n\0-- CACHEOBJECT "d" Q T s.n\n'},
         stdout="c ( Q ) T - n\n"),
    Case("malformed_line_stops_the_run", ["-l", "x.log", "-s", "t.trc"], {"t.trc": MALFORMED},
         stdout=creating("t.dump.xml") + ASSERTION_STOP, status=4, after={"x.log": "", "t.dump.xml": ""}),
    Case("malformed_line_without_outputs", ["t.trc"], {"t.trc": MALFORMED}, stdout=ASSERTION_STOP, status=4),
]
