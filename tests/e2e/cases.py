"""End-to-end cases: a command line, the files it finds, and what it leaves.

Expected texts use "\\n" for a line end the program writes; on Windows it
is CR LF. In an expected standard output, ASSERTION_STOP stands for the
assertion stop of a malformed trace line, whatever line of the reader's
source it names; in an expected file, FALLBACK for the fallback password
the program was built with, escaped for XML. Input files are written byte for byte; every file in the
case's folder before the run (the standard streams' files opened) must keep its kind, mode and bytes,
and no other file may appear, unless `after` names it. {folder} in an argument, a variable or an
expected stream stands for the case's folder, as the program spells it (on Windows, Z:\\...).
"""

import os
from dataclasses import dataclass, field

BOTH = ("posix", "windows")


def expected_text(name):
    """The text of tests/expected/`name`, which the unit tests expect too."""
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "expected", name), encoding="ascii",
              newline="") as f:
        return f.read()


ASSERTION_STOP = "<assertion stop>"
# Stands for the build's fallback password, as the script writes it.
FALLBACK = "<fallback password>"


@dataclass
class Case:
    name: str
    args: list
    files: dict = field(default_factory=dict)  # name -> str or bytes, written before the run
    stdout: str = ""
    status: int = 0
    after: dict = field(default_factory=dict)  # name -> expected text, or None for "must not exist"
    owner_only: list = field(default_factory=list)  # files no one but their owner may read (POSIX)
    stdout_to: str = None  # a file that is standard output, in place of the captured pipe
    stdout_mode: str = "wb"  # how stdout_to is opened: "wb" (>), "ab" (>>) or "r+b" (1<>)
    stderr_to: str = None  # a file that is standard error, appended to; stdout_to's descriptor when the same (2>&1)
    stderr: str = ""  # what standard error gets, when it is the captured pipe
    stdin_from: str = None  # a file that is standard input, in place of the null device
    stdin_pipe: bool = False  # standard input a pipe closed unwritten (true | cobjscan ...), in place of stdin_from
    modes: dict = field(default_factory=dict)  # name -> permission bits set before the run and kept (POSIX)
    modes_after: dict = field(default_factory=dict)  # name -> permission bits of `modes` the run changes to (POSIX)
    mtimes: dict = field(default_factory=dict)  # name -> modification time set before the run, in ns since 1970
    overlay: bool = False  # lower/ and upper/ mounted as an overlay on merged/ once the files are made (Linux, root)
    fifos: list = field(default_factory=list)  # named pipes made before the run (POSIX)
    fed: dict = field(default_factory=dict)  # FIFO name -> str or bytes its writer puts in once the run opens it
    links: dict = field(default_factory=dict)  # name -> target of a symbolic link made before the run (POSIX)
    owners: dict = field(default_factory=dict)  # name (a link itself) -> the user id it gets before the run (POSIX, root)
    hard_links: dict = field(default_factory=dict)  # name -> the file a hard link made before the run names
    devices: dict = field(default_factory=dict)  # name -> (major, minor) of a character device node (POSIX, root)
    stdout_closed: bool = False  # descriptor 1 closed when the program starts (POSIX)
    closed: tuple = ()  # other standard descriptors (0, 2) closed when the program starts (POSIX)
    stdout_reader_gone: bool = False  # standard output a pipe whose reader has left
    env: dict = field(default_factory=dict)  # environment variables set for the run
    address_space: int = None  # bytes of address space the program may take (POSIX)
    inject: tuple = ()  # faults strace injects, e.g. ("preadv2:error=EIO:when=5",) (POSIX)
    inject_into: tuple = ()  # files whose calls alone take the faults (strace -P), none: every call
    memfd: bytes = None  # a memory file of these bytes that cannot shrink, passed as {memfd} and kept (Linux)
    platforms: tuple = BOTH


USAGE = expected_text("usage.txt")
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
# Two folders of 125 characters each, as a name may be at most 255.
LONG_FOLDER = "/".join(f"folder-{n}-of-a-long-path-".ljust(125, "x") for n in (1, 2))
MALFORMED = line(SALES, "QX", "TABLE", "SALES.DBO.ORDERS") + "-- CACHEOBJECT no quotes here\r\n"


HEADER = expected_text("script_header.xml")


def database(connection, password, dbtype, *objects):
    """A database element; every value is given as it stands in the XML."""
    return (f'  <database connectionString="{connection}" password="{password}" dbtype="{dbtype}">\n'
            + "".join(objects) + "  </database>\n")


def table(name, maxrows=1000, element="table"):
    return f'    <{element} name="{name}" sql="select * from &quot;{name}&quot;" maxrows="{maxrows}"/>\n'


def view(name, maxrows=1000):
    return table(name, maxrows, "view")


def procedure(name, maxrows=1000):
    return f'    <procedure name="{name}" sql="call &quot;{name}&quot;" maxrows="{maxrows}"/>\n'


def script(*databases, base="t", randomize="false"):
    return (HEADER + "".join(databases)
            + f'  <dump filename="{base}.xdb" replicateScript="{base}.replicate.xml" drop="true" '
              f'randomize="{randomize}"/>\n</ExtractDatabase>\n')


def utf8(text):
    """Expected bytes of a text that holds characters beyond Latin-1."""
    return text.encode("utf-8")


# 6,000 objects, each under another connection string than the one before:
# a 222 KB log and a 700 KB script, more than any stream or pipe buffer.
BIG_OBJECTS = [(f"DSN=Big{n % 7}", "QB", "TABLE", f"OBJECT_{n:05d}") for n in range(6000)]
BIG_TRACE = "".join(line(c, d, k, "S." + name) for c, d, k, name in BIG_OBJECTS)
BIG_LOG = "".join(f"{c} ( {d} ) {k} - {name}\n" for c, d, k, name in reversed(BIG_OBJECTS))
BIG_SCRIPT = script(*(database(c, FALLBACK, d, table(name)) for c, d, _, name in reversed(BIG_OBJECTS)),
                    base="big")


MIB = 1 << 20


def edged_trace():
    """A trace of 21 MiB whose chunk edges (every 4 MiB) fall on the awkward
    places of its lines; returns the trace and its object log."""
    trace = bytearray()
    log = []

    def filler(size):
        while size > 0:
            part = min(size, 1000)
            trace.extend(b"y" * (part - 1) + b"\n")
            size -= part

    def put(at, data, offset, logged=None):
        """Puts `data` so that its byte `offset` lands on `at`."""
        filler(at - offset - len(trace))
        trace.extend(data)
        if logged:
            log.append(logged)

    def event(connection, name, tail="</TraceEvent>\r\n"):
        return f'<TraceEvent>-- CACHEOBJECT "{connection}" QE TABLE S.{name}{tail}'.encode()

    edge = 4 * MIB
    first = event("DSN=edge", "MARKER_CUT")
    put(edge - 2000, first, 0, "DSN=edge ( QE ) TABLE - MARKER_CUT")
    put(edge, event("DSN=edge", "MARKER_SPLIT"), 20, "DSN=edge ( QE ) TABLE - MARKER_SPLIT")
    put(2 * edge, event("DSN=edge", "END_TAG_SPLIT"), len(event("DSN=edge", "END_TAG_SPLIT")) - 8,
        "DSN=edge ( QE ) TABLE - END_TAG_SPLIT")
    put(2 * edge + 3000, b"zero\0" + event("DSN=edge", "AFTER_ZERO"), 2)
    put(2 * edge + 9000, event("DSN=edge", "LONE_CR", "\r"), 0)
    trace.extend(b"\r\n")  # the line above ends in a lone CR, then CR LF
    log.append("DSN=edge ( QE ) TABLE - LONE_CR\r")
    # CR on the last byte of a chunk, its LF on the first of the next.
    put(3 * edge, event("DSN=edge", "CR_SPLIT"), len(event("DSN=edge", "CR_SPLIT")) - 1,
        "DSN=edge ( QE ) TABLE - CR_SPLIT")
    put(4 * edge - 1, event("DSN=edge", "LF_ON_EDGE", "\n"), len(event("DSN=edge", "LF_ON_EDGE", "\n")) - 1,
        "DSN=edge ( QE ) TABLE - LF_ON_EDGE")
    # The line after it begins on the chunk's first byte.
    trace.extend(event("DSN=edge", "ON_FIRST_BYTE"))
    log.append("DSN=edge ( QE ) TABLE - ON_FIRST_BYTE")
    # A line over several chunks, then one more object and no final line feed.
    trace.extend(b"w" * (5 * MIB) + b"\n")
    put(len(trace), event("DSN=edge", "MARKER_CUT"), 0)
    trace.extend(event("DSN=last", "LAST", ""))
    log.append("DSN=last ( QE ) TABLE - LAST")
    return bytes(trace), "".join(f"{entry}\n" for entry in reversed(log))


EDGED_TRACE, EDGED_LOG = edged_trace()
# Its script, the objects in the log's order.
EDGED_SCRIPT = script(
    database("DSN=last", FALLBACK, "QE", table("LAST")),
    database("DSN=edge", FALLBACK, "QE", *(table(name) for name in (
        "ON_FIRST_BYTE", "LF_ON_EDGE", "CR_SPLIT", "LONE_CR\r", "END_TAG_SPLIT", "MARKER_SPLIT", "MARKER_CUT"))))


# A modification time to give files, in nanoseconds since 1970.
STAMP = 1_700_000_000_123_456_789


def changed_at(text, at):
    """`text` with its character `at` changed."""
    return text[:at] + ("#" if text[at] != "#" else "%") + text[at + 1:]


def trace_script(base="t", passwords=(FALLBACK, FALLBACK, FALLBACK), maxrows=1000, randomize="false"):
    """The script for TRACE."""
    return script(database(SALES, passwords[0], "QX", table("ITEMS", maxrows)),
                  database(STOCK, passwords[1], "QY", view("LEVELS", maxrows)),
                  database(SALES, passwords[2], "QX", table("ORDERS", maxrows)),
                  base=base, randomize=randomize)


CASES = [
    # Command line and files.
    Case("no_arguments", [], stdout=NOT_ENOUGH, status=1),
    Case("trace_alone_prints_nothing", ["t.trc"], {"t.trc": TRACE}),
    Case("log_to_stdout", ["-l", "t.trc"], {"t.trc": TRACE}, stdout=TRACE_LOG),
    Case("log_to_file", ["-l", "out.log", "t.trc"], {"t.trc": TRACE}, after={"out.log": TRACE_LOG}),
    Case("log_file_replaced", ["-l", "out.log", "t.trc"], {"t.trc": TRACE, "out.log": "old text\n" * 100},
         modes={"out.log": 0o640}, after={"out.log": TRACE_LOG}),
    # The old outputs, and a "-l" file that a later one replaces, are emptied
    # while the trace is read: a run that fails after reading began leaves
    # them empty; one that fails before leaves them as they were.
    Case("failed_run_empties_the_old_outputs", ["-l", "x.log", "-s", "t.trc"],
         {"t.trc": MALFORMED, "x.log": "old log\n" * 100, "t.dump.xml": "old script\n" * 100},
         stdout=creating("t.dump.xml") + ASSERTION_STOP, status=4, after={"x.log": "", "t.dump.xml": ""}),
    Case("replaced_log_option_empties_its_file", ["-l", "a.log", "-l", "b.log", "t.trc"],
         {"t.trc": TRACE, "a.log": "old\n" * 100}, after={"a.log": "", "b.log": TRACE_LOG}),
    Case("last_log_option_wins", ["-l", "first.log", "-l", "t.trc"], {"t.trc": TRACE}, stdout=TRACE_LOG,
         after={"first.log": ""}),
    Case("log_then_script_without_names", ["-l", "-s", "t.trc"], {"t.trc": TRACE},
         stdout=creating("t.dump.xml") + TRACE_LOG, after={"t.dump.xml": trace_script()}, owner_only=["t.dump.xml"]),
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
    Case("missing_trace", ["-l", "x.log", "none.trc"], {"x.log": "old\n" * 100},
         stdout="Cannot open input file (none.trc) for reading\n", status=1),
    Case("missing_second_trace_keeps_the_first", ["-l", "a.trc", "b.trc"], {"a.trc": TRACE},
         stdout="Cannot open input file (b.trc) for reading\n", status=1),
    Case("forgotten_trace_keeps_the_log", ["-l", "keep.log", "-c", "5"], {"keep.log": "old\n" * 100},
         stdout=NOT_ENOUGH, status=1),
    Case("invalid_option_keeps_the_log", ["-l", "keep.log", "-x", "t.trc"], {"t.trc": TRACE, "keep.log": "old\n" * 100},
         stdout=invalid("-x"), status=1),
    Case("script_cannot_open_keeps_the_log", ["-l", "keep.log", "-s", "no/x.xml", "t.trc"],
         {"t.trc": TRACE, "keep.log": "old\n" * 100}, stdout="Cannot open script file (no/x.xml) for writing.\n",
         status=1),
    Case("missing_trace_keeps_a_replaced_log", ["-l", "a.log", "-l", "b.log", "missing.trc"],
         {"a.log": "old a\n" * 100, "b.log": "old b\n" * 100},
         stdout="Cannot open input file (missing.trc) for reading\n", status=1),
    Case("trace_is_a_folder", ["-l", "sub"], {"sub/a.trc": TRACE},
         stdout="Cannot open input file (sub) for reading\n", status=1),
    Case("log_file_cannot_open", ["-l", "no/x.log", "t.trc"], {"t.trc": TRACE},
         stdout="Cannot open output file (no/x.log) for writing.\n", status=1),
    Case("log_file_is_the_trace", ["-l", "t.trc", "-r", "t.trc"], {"t.trc": TRACE},
         stdout="Cannot open output file (t.trc) for writing: it is the input file.\n", status=1),
    Case("log_file_is_the_trace_by_another_path", ["-l", "./t.trc", "-r", "t.trc"], {"t.trc": TRACE},
         stdout="Cannot open output file (./t.trc) for writing: it is the input file.\n", status=1),
    # An existing output that holds the trace's bytes (the same size, time,
    # and bytes at its start, middle and end) is taken for the trace: a
    # copy made with `cp -p`, or the trace in an overlay's layer, which has
    # another identity than the trace reached through the mounted overlay.
    *(Case(f"{name}_holds_the_trace_s_bytes{size}", args, {"t.trc": trace, "copy.trc": trace, "x.log": "old\n"},
           mtimes={"t.trc": STAMP, "copy.trc": STAMP},
           stdout=f"Cannot open {kind} file (copy.trc) for writing: it is the input file.\n", status=1)
      for size, trace in (("", BIG_TRACE), ("_under_a_page", TRACE))
      for name, kind, args in [("log", "output", ["-l", "copy.trc", "t.trc"]),
                               ("script", "script", ["-l", "x.log", "-s", "copy.trc", "t.trc"]),
                               ("replaced_log", "output", ["-l", "copy.trc", "-l", "x.log", "t.trc"])]),
    *(Case(f"log_that_differs_from_the_trace_{name}_is_written", ["-l", "near.trc", "t.trc"],
           {"t.trc": BIG_TRACE, "near.trc": near}, mtimes={"t.trc": STAMP, "near.trc": STAMP + later},
           after={"near.trc": BIG_LOG}, platforms=platforms)
      for name, near, later, platforms in [
          ("by_a_nanosecond", BIG_TRACE, 1, ("posix",)),
          ("by_its_first_byte", changed_at(BIG_TRACE, 0), 0, BOTH),
          ("by_its_middle_byte", changed_at(BIG_TRACE, len(BIG_TRACE) // 2), 0, BOTH),
          ("by_its_last_byte", changed_at(BIG_TRACE, len(BIG_TRACE) - 1), 0, BOTH),
          ("by_a_byte_more", BIG_TRACE + "\n", 0, BOTH),
      ]),
    Case("empty_log_beside_an_empty_trace_is_written", ["-l", "e.log", "t.trc"], {"t.trc": "", "e.log": ""},
         mtimes={"t.trc": STAMP, "e.log": STAMP}, after={"e.log": ""}),
    *(Case(f"log_in_the_{layer}_layer_of_the_trace_s_overlay", ["-l", f"{layer}/t.trc", "merged/t.trc"],
           {f"{layer}/t.trc": TRACE},
           overlay=True, stdout=f"Cannot open output file ({layer}/t.trc) for writing: it is the input file.\n",
           status=1, platforms=("posix",))
      for layer in ("upper", "lower")),
    Case("script_is_the_trace", ["-s", "t.trc", "-r", "t.trc"], {"t.trc": TRACE},
         stdout="Cannot open script file (t.trc) for writing: it is the input file.\n", status=1),
    Case("script_is_the_log", ["-l", "x.log", "-s", "x.log", "t.trc"], {"t.trc": TRACE},
         stdout="Cannot open script file (x.log) for writing: it is the log file.\n", status=1,
         after={"x.log": ""}),
    # By any name; the log keeps its bytes.
    *(Case(f"script_is_the_log_{name}", ["-l", "x.log", "-s", script, "t.trc"],
           {"t.trc": TRACE, "x.log": "old log\n"}, hard_links={"x2.log": "x.log"},
           stdout=f"Cannot open script file ({script}) for writing: it is the log file.\n", status=1,
           platforms=platforms)
      for name, script, platforms in [
          ("by_another_path", "./x.log", BOTH),
          ("by_its_full_path", "{folder}/x.log", BOTH),
          ("by_a_hard_link", "x2.log", BOTH),
          ("in_another_case", "X.LOG", ("windows",)),
          ("by_a_long_path", "\\\\?\\{folder}\\x.log", ("windows",)),
      ]),
    Case("log_fifo_is_the_trace", ["-l", "ff", "ff"], fifos=["ff"],
         stdout="Cannot open output file (ff) for writing: it is the input file.\n", status=1, platforms=("posix",)),
    Case("script_fifo_is_the_trace", ["-s", "ff", "ff"], fifos=["ff"],
         stdout="Cannot open script file (ff) for writing: it is the input file.\n", status=1, platforms=("posix",)),
    Case("log_names_a_missing_trace", ["-l", "nx.trc", "nx.trc"],
         stdout="Cannot open output file (nx.trc) for writing: it is the input file.\n", status=1,
         after={"nx.trc": None}),
    Case("log_names_a_missing_trace_by_another_path", ["-l", "./nx.trc", "nx.trc"],
         stdout="Cannot open output file (./nx.trc) for writing: it is the input file.\n", status=1,
         after={"nx.trc": None}),
    # A log that would create the missing trace by another spelling is
    # created, found to be the trace, and removed: the link stays.
    Case("log_is_a_dangling_link_to_the_missing_trace", ["-l", "link.trc", "target.trc"],
         links={"link.trc": "target.trc"},
         stdout="Cannot open output file (link.trc) for writing: it is the input file.\n", status=1,
         after={"target.trc": None}, platforms=("posix",)),
    Case("log_is_a_dangling_link_in_a_folder", ["-l", "sub/link", "t.trc"], {"t.trc": TRACE, "sub/keep": ""},
         links={"sub/link": "x.log"}, after={"sub/x.log": TRACE_LOG, "x.log": None, "subx.log": None},
         platforms=("posix",)),
    # A dangling link is followed only as the kernel follows links in sticky
    # folders: in one that others may write, a link of another user is
    # followed only when that user owns the folder too. User 4321 is another.
    *(Case(f"{kind}_is_a_dangling_link_{name}", [option, "tmp/a", "t.trc"], {"t.trc": TRACE, "tmp/keep": ""},
           modes={"tmp": mode}, links={"tmp/a": "b", "tmp/b": "x.out"}, owners={**owners, "tmp/b": 4321},
           stdout=(written if followed else f"Cannot open {file} file (tmp/a) for writing.\n"),
           status=0 if followed else 1, after={"tmp/x.out": output if followed else None}, platforms=("posix",))
      for kind, option, file, written, output in (("log", "-l", "output", "", TRACE_LOG),
                                                  ("script", "-s", "script", creating("tmp/a"), trace_script()))
      for name, mode, owners, followed in [
          ("of_another_user_in_a_sticky_folder", 0o1777, {}, False),
          ("of_another_user_in_a_sticky_folder_of_theirs", 0o1777, {"tmp": 4321}, True),
          ("of_another_user_in_a_folder_others_may_write", 0o777, {}, True),
          ("of_another_user_in_a_sticky_folder_of_the_owner_alone", 0o1755, {}, True),
      ]),
    Case("missing_trace_through_a_link_named_as_the_log", ["-l", "target.trc", "link.trc"],
         links={"link.trc": "target.trc"},
         stdout="Cannot open output file (target.trc) for writing: it is the input file.\n", status=1,
         after={"target.trc": None}, platforms=("posix",)),
    Case("log_in_a_linked_folder_names_the_missing_trace", ["-l", "alias/new.trc", "real/new.trc"],
         {"real/other": ""}, links={"alias": "real"},
         stdout="Cannot open output file (alias/new.trc) for writing: it is the input file.\n", status=1,
         after={"real/new.trc": None}, platforms=("posix",)),
    Case("log_in_another_case_names_the_missing_trace", ["-l", "T.TRC", "t.trc"],
         stdout="Cannot open output file (T.TRC) for writing: it is the input file.\n", status=1,
         after={"T.TRC": None, "t.trc": None}, platforms=("windows",)),
    Case("log_in_another_case_and_folder_names_the_missing_trace", ["-l", ".\\SUB\\T.TRC", "sub\\t.trc"],
         {"sub/other": ""}, stdout="Cannot open output file (.\\SUB\\T.TRC) for writing: it is the input file.\n",
         status=1, after={"sub/T.TRC": None, "sub/t.trc": None}, platforms=("windows",)),
    Case("script_and_missing_trace", ["-s", "new.xml", "missing.trc"],
         stdout="Cannot open input file (missing.trc) for reading\n", status=1, after={"new.xml": None}),
    # A device is the device its node names, by any node.
    Case("log_on_a_second_node_of_the_trace_device", ["-l", "nul2", "/dev/null"], devices={"nul2": (1, 3)},
         stdout="Cannot open output file (nul2) for writing: it is the input file.\n", status=1,
         platforms=("posix",)),
    Case("log_and_trace_on_the_null_device", ["-l", "/dev/null", "/dev/null"],
         stdout="Cannot open output file (/dev/null) for writing: it is the input file.\n", status=1,
         platforms=("posix",)),
    Case("log_and_script_on_the_null_device", ["-l", "/dev/null", "-s", "/dev/null", "t.trc"], {"t.trc": TRACE},
         stdout=creating("/dev/null"), platforms=("posix",)),
    Case("log_and_script_on_two_nodes_of_the_null_device", ["-l", "nul2", "-s", "/dev/null", "t.trc"],
         {"t.trc": TRACE}, devices={"nul2": (1, 3)}, stdout=creating("/dev/null"), platforms=("posix",)),
    Case("log_and_script_on_nul", ["-l", "NUL", "-s", "NUL", "t.trc"], {"t.trc": TRACE}, stdout=creating("NUL"),
         platforms=("windows",)),
    Case("script_cannot_open", ["-s", "no/x.xml", "t.trc"], {"t.trc": TRACE},
         stdout="Cannot open script file (no/x.xml) for writing.\n", status=1),

    # Standard output: messages in order, the file it writes to never opened
    # twice. Wine tells no volume for a handle a Unix process passed on, so
    # standard output's file cannot be known there: POSIX only.
    Case("log_named_as_the_stdout_file", ["-l", "out.txt", "-s", "o.xml", "t.trc"], {"t.trc": TRACE},
         stdout_to="out.txt", after={"out.txt": creating("o.xml") + TRACE_LOG, "o.xml": trace_script()},
         platforms=("posix",)),
    Case("log_to_dev_stdout_in_a_file", ["-l", "/dev/stdout", "-s", "o.xml", "t.trc"], {"t.trc": TRACE},
         stdout_to="out.txt", after={"out.txt": creating("o.xml") + TRACE_LOG, "o.xml": trace_script()},
         platforms=("posix",)),
    Case("log_to_dev_stdout_in_a_pipe", ["-l", "/dev/stdout", "-s", "o.xml", "t.trc"], {"t.trc": TRACE},
         stdout=creating("o.xml") + TRACE_LOG, after={"o.xml": trace_script()}, platforms=("posix",)),
    Case("script_named_as_the_stdout_file_of_the_log", ["-l", "-s", "out.txt", "t.trc"], {"t.trc": TRACE},
         stdout_to="out.txt", status=1,
         after={"out.txt": "Cannot open script file (out.txt) for writing: it is the log file.\n"},
         platforms=("posix",)),
    # Standard error's file likewise, by any name: written through standard
    # error, appended to as it appends, never emptied.
    *(Case(f"log_to_the_stderr_file_{name}", ["-l", path, "-s", "o.xml", "t.trc"], {"t.trc": TRACE, "err.txt": "old\n"},
           links={"link": "err.txt"}, stderr_to="err.txt", stdout=creating("o.xml"),
           after={"err.txt": "old\n" + TRACE_LOG, "o.xml": trace_script()}, platforms=("posix",))
      for name, path in [("as_dev_stderr", "/dev/stderr"), ("as_dev_fd_2", "/dev/fd/2"),
                         ("as_proc_self_fd_2", "/proc/self/fd/2"), ("by_name", "err.txt"), ("by_a_link", "link")]),
    *(Case(f"stderr_named_as_the_log_{name}", ["-l", "/dev/stderr", *rest], {"t.trc": TRACE, "err.txt": "old\n"},
           stderr_to="err.txt", stdout=printed, status=1, platforms=("posix",))
      for name, rest, printed in [("and_an_unknown_option", ["-x", "t.trc"], invalid("-x")),
                                  ("and_a_forgotten_trace", ["-c", "5"], NOT_ENOUGH),
                                  ("and_a_missing_trace", ["none.trc"],
                                   "Cannot open input file (none.trc) for reading\n")]),
    Case("script_to_the_stderr_file", ["-s", "/dev/stderr", "t.trc"], {"t.trc": TRACE, "err.txt": "old\n"},
         stderr_to="err.txt", stdout=creating("/dev/stderr"), after={"err.txt": "old\n" + trace_script()},
         owner_only=["err.txt"], platforms=("posix",)),
    Case("script_to_the_stderr_file_of_the_log", ["-l", "/dev/stderr", "-s", "err.txt", "t.trc"],
         {"t.trc": TRACE, "err.txt": "old\n"}, stderr_to="err.txt", status=1,
         stdout="Cannot open script file (err.txt) for writing: it is the log file.\n", platforms=("posix",)),
    # An output file that holds the bytes of standard output's or error's
    # file is taken for it, as for the trace, and refused: the file in an
    # overlay's other layer, which would be emptied under the stream, or a
    # copy made with `cp -p`.
    *(Case(f"{kind}_holds_the_bytes_of_the_{name}", [option, named, "t.trc"],
           {"t.trc": TRACE, **{file: "earlier lines\n" for file in files}}, overlay=overlay,
           mtimes={file: STAMP for file in files}, stdout_to=stdout_to, stdout_mode="ab", stderr_to=stderr_to,
           stdout="" if stdout_to else refusal, status=1,
           after={file: "earlier lines\n" + refusal for file in printed_in}, platforms=("posix",))
      for kind, option, message in (("log", "-l", "Cannot open output file ({}) for writing.\n"),
                                    ("script", "-s", "Cannot open script file ({}) for writing.\n"))
      # printed_in: the files that show standard output (both names of one
      # file in an overlay).
      for name, named, files, stdout_to, stderr_to, overlay, printed_in in [
          ("stdout_file_in_a_copy", "copy", ("out.txt", "copy"), "out.txt", None, False, ("out.txt",)),
          ("stderr_file_in_a_copy", "copy", ("err.txt", "copy"), None, "err.txt", False, ()),
          ("stdout_file_in_the_upper_layer", "upper/out.txt", ("upper/out.txt",), "merged/out.txt", None, True,
           ("upper/out.txt", "merged/out.txt")),
          ("stderr_file_in_the_merged_layer", "merged/err.txt", ("upper/err.txt",), None, "upper/err.txt", True, ()),
      ]
      for refusal in (message.format(named),)),
    # Standard output is never a file the run reads: whatever the options,
    # nothing is printed there, the refusal goes to standard error (nowhere
    # when that is the file too), and no file is created or emptied.
    *(Case(f"stdout_{name}", args, {"t.trc": TRACE, "pw": "Stock:from-file\n", "x.log": "old log\n"},
           modes={"pw": mode}, hard_links={"link.trc": "t.trc"}, stdout_to=stdout_to, stdout_mode=stdout_mode,
           stderr_to=stdout_to if silent else None, env=env, stderr="" if silent else message, status=1,
           platforms=("posix",))
      for name, args, stdout_to, stdout_mode, env, mode, silent, message in [
          ("appends_to_the_trace", ["-l", "-r", "t.trc"], "t.trc", "ab", {}, 0o600, False,
           "Standard output is the input file (t.trc).\n"),
          ("writes_over_the_trace", ["-l", "-r", "t.trc"], "t.trc", "r+b", {}, 0o600, False,
           "Standard output is the input file (t.trc).\n"),
          ("is_the_trace_asked_for_the_log", ["-l", "/dev/stdout", "-s", "t.trc"], "t.trc", "ab", {}, 0o600, False,
           "Standard output is the input file (t.trc).\n"),
          ("is_the_trace_by_a_hard_link", ["-l", "x.log", "link.trc"], "t.trc", "ab", {}, 0o600, False,
           "Standard output is the input file (link.trc).\n"),
          ("is_the_trace_after_an_unknown_option", ["-l", "x.log", "-x", "t.trc"], "t.trc", "ab", {}, 0o600, False,
           "Standard output is the input file (t.trc).\n"),
          ("is_the_trace_with_a_threads_setting_refused", ["-l", "t.trc"], "t.trc", "ab", {"COBJSCAN_THREADS": "abc"},
           0o600, False, "Standard output is the input file (t.trc).\n"),
          ("and_stderr_are_the_trace", ["-l", "-r", "t.trc"], "t.trc", "ab", {}, 0o600, True, ""),
          ("is_the_password_file", ["-l", "x.log", "-s", "t.trc"], "pw", "ab", {"COBJSCAN_PASSWORD_FILE": "pw"}, 0o600,
           False, "Standard output is the password file (pw).\n"),
          ("is_the_password_file_open_to_others", ["-s", "t.trc"], "pw", "ab", {"COBJSCAN_PASSWORD_FILE": "pw"}, 0o644,
           False, "Standard output is the password file (pw).\n"),
          ("and_stderr_are_the_password_file", ["-s", "t.trc"], "pw", "ab", {"COBJSCAN_PASSWORD_FILE": "pw"}, 0o600,
           True, ""),
          ("is_the_password_file_with_the_trace_forgotten", ["-l", "x.log"], "pw", "ab",
           {"COBJSCAN_PASSWORD_FILE": "pw"}, 0o600, False, "Standard output is the password file (pw).\n"),
      ]),
    # Standard output's file that holds the bytes of the trace or the
    # password file is taken for it: a copy made with `cp -p`, or the file
    # in an overlay's other layer. Found once the trace is open, so an
    # output the run created stays, empty; one there keeps its bytes.
    *(Case(f"stdout_holds_the_bytes_of_{name}", args,
           {"pw": "Stock:from-file\n", "x.log": "old log\n", "o.xml": "old script\n", **files},
           modes={file: 0o600 for file in ("pw", *files) if file.endswith("pw")},
           mtimes={file: STAMP for file in ("pw", *files)}, overlay=overlay, stdout_to=stdout_to,
           stdout_mode=stdout_mode, stderr_to=stderr_to, env=env, stderr="" if stderr_to else message, status=1,
           platforms=("posix",))
      for name, args, files, stdout_to, stdout_mode, stderr_to, env, overlay, message in [
          ("the_trace_appended_to", ["-l", "-r", "t.trc"], {"t.trc": TRACE, "copy": TRACE}, "copy", "ab", None, {},
           False, "Standard output is the input file (t.trc).\n"),
          ("the_trace_written_over", ["-s", "o.xml", "t.trc"], {"t.trc": TRACE, "copy": TRACE}, "copy", "r+b", None,
           {}, False, "Standard output is the input file (t.trc).\n"),
          ("the_trace_with_stderr", ["-l", "t.trc"], {"t.trc": TRACE, "copy": TRACE}, "copy", "ab", "copy", {}, False,
           ""),
          ("the_trace_with_stderr_in_another_copy", ["-l", "t.trc"], {"t.trc": TRACE, "copy": TRACE, "copy2": TRACE},
           "copy", "ab", "copy2", {}, False, ""),
          ("the_password_file", ["-l", "x.log", "-s", "o.xml", "t.trc"], {"t.trc": TRACE, "copy": "Stock:from-file\n"},
           "copy", "ab", None, {"COBJSCAN_PASSWORD_FILE": "pw"}, False, "Standard output is the password file (pw).\n"),
          ("the_trace_in_the_upper_layer", ["-l", "merged/u.trc"], {"upper/u.trc": TRACE}, "upper/u.trc", "ab", None,
           {}, True, "Standard output is the input file (merged/u.trc).\n"),
          ("the_trace_in_the_merged_layer", ["-l", "upper/u.trc"], {"upper/u.trc": TRACE}, "merged/u.trc", "r+b",
           None, {}, True, "Standard output is the input file (upper/u.trc).\n"),
          # A slip on the command line prints the usage before the trace is
          # opened: the last argument is still the trace it must not reach.
          ("the_trace_appended_to_by_a_slip", ["-l", "-x", "t.trc"], {"t.trc": TRACE, "copy": TRACE}, "copy", "ab",
           None, {}, False, "Standard output is the input file (t.trc).\n"),
          ("the_trace_in_the_upper_layer_by_a_slip", ["-l", "-x", "merged/u.trc"], {"upper/u.trc": TRACE},
           "upper/u.trc", "ab", None, {}, True, "Standard output is the input file (merged/u.trc).\n"),
          ("the_password_file_in_the_upper_layer", ["-s", "o.xml", "t.trc"],
           {"t.trc": TRACE, "upper/pw": "Stock:from-file\n"}, "upper/pw", "ab", None,
           {"COBJSCAN_PASSWORD_FILE": "merged/pw"}, True, "Standard output is the password file (merged/pw).\n"),
      ]),
    # A character device keeps nothing that is written: a trace read from
    # the terminal or the null device may share it with standard output.
    Case("stdout_on_the_null_device_as_the_trace", ["-l", "/dev/null"], stdout_to="/dev/null", platforms=("posix",)),
    # An old log that cannot be emptied is not written over.
    Case("log_that_cannot_be_emptied", ["-l", "/proc/self/fd/{memfd}", "t.trc"], {"t.trc": TRACE},
         memfd=b"old log line\n" * 750, stdout="Cannot write output file (/proc/self/fd/{memfd}).\n", status=1,
         platforms=("posix",)),
    Case("stdout_reader_gone_script_kept", ["-l", "-s", "o.xml", "big.trc"], {"big.trc": BIG_TRACE},
         stdout_reader_gone=True, status=1, after={"o.xml": BIG_SCRIPT}),
    Case("stdout_closed_takes_no_output_file", ["-l", "o.log", "t.trc"], {"t.trc": MALFORMED}, stdout_closed=True,
         status=4, after={"o.log": ""}, platforms=("posix",)),
    # A log asked of a standard output closed at start is not written.
    Case("log_to_a_closed_stdout", ["-l", "-s", "o.xml", "t.trc"], {"t.trc": TRACE}, stdout_closed=True,
         status=1, after={"o.xml": trace_script()}, platforms=("posix",)),
    Case("log_to_dev_stdout_closed", ["-l", "/dev/stdout", "t.trc"], {"t.trc": TRACE}, stdout_closed=True,
         status=1, platforms=("posix",)),
    # Nor is one asked of a standard error or input closed at start.
    Case("log_to_a_closed_stderr", ["-l", "/dev/stderr", "-s", "o.xml", "t.trc"], {"t.trc": TRACE}, closed=(2,),
         stdout=creating("o.xml") + "Cannot write output file (/dev/stderr).\n", status=1,
         after={"o.xml": trace_script()}, platforms=("posix",)),
    Case("log_to_a_closed_stdin", ["-l", "/dev/stdin", "t.trc"], {"t.trc": TRACE}, closed=(0,),
         stdout="Cannot open output file (/dev/stdin) for writing.\n", status=1, platforms=("posix",)),
    Case("trace_on_a_closed_stdin", ["-l", "x.log", "/dev/stdin"], closed=(0,),
         stdout="Cannot open input file (/dev/stdin) for reading\n", status=1, after={"x.log": ""},
         platforms=("posix",)),
    # What stands for a standard output or error closed at start has no
    # writer but the run: a trace or password file named by it is refused
    # at once, where reading it would wait for ever.
    Case("trace_on_a_closed_stdout", ["-l", "keep.log", "/dev/stdout"], {"keep.log": "old\n" * 100},
         stdout_closed=True, status=1, platforms=("posix",)),
    Case("trace_on_a_closed_stdout_by_its_descriptor", ["/proc/self/fd/1"], stdout_closed=True, status=1,
         platforms=("posix",)),
    Case("trace_on_a_closed_stderr", ["-l", "keep.log", "/dev/stderr"], {"keep.log": "old\n" * 100}, closed=(2,),
         stdout="Cannot open input file (/dev/stderr) for reading\n", status=1, platforms=("posix",)),
    Case("trace_on_a_closed_stderr_by_its_descriptor", ["-s", "x.xml", "/dev/fd/2"], closed=(2,),
         stdout="Cannot open input file (/dev/fd/2) for reading\n", status=1, after={"x.xml": None},
         platforms=("posix",)),
    Case("password_file_on_a_closed_stdout", ["-l", "keep.log", "-s", "t.trc"],
         {"t.trc": TRACE, "keep.log": "old\n" * 100}, env={"COBJSCAN_PASSWORD_FILE": "/dev/stdout"},
         stdout_closed=True, status=1, after={"t.dump.xml": None}, platforms=("posix",)),
    Case("password_file_on_a_closed_stderr", ["-l", "x.log", "-s", "t.trc"], {"t.trc": TRACE},
         env={"COBJSCAN_PASSWORD_FILE": "/proc/self/fd/2"}, closed=(2,),
         stdout="Cannot open password file (/proc/self/fd/2) for reading\n", status=1,
         after={"x.log": None, "t.dump.xml": None}, platforms=("posix",)),
    Case("log_to_the_null_device_with_stdout_closed", ["-l", "/dev/null", "t.trc"], {"t.trc": TRACE},
         stdout_closed=True, platforms=("posix",)),
    # So has the pipe or FIFO standard error writes into, open, but for
    # the run's own messages.
    Case("trace_on_the_stderr_pipe", ["-l", "keep.log", "/dev/stderr"], {"keep.log": "old\n" * 100},
         stdout="Cannot open input file (/dev/stderr) for reading\n", status=1, platforms=("posix",)),
    Case("trace_on_the_stderr_pipe_by_its_descriptor", ["-s", "x.xml", "/proc/self/fd/2"],
         stdout="Cannot open input file (/proc/self/fd/2) for reading\n", status=1, after={"x.xml": None},
         platforms=("posix",)),
    Case("trace_is_the_fifo_stderr_writes_into", ["-l", "keep.log", "f"], {"keep.log": "old\n" * 100}, fifos=["f"],
         stderr_to="f", stdout="Cannot open input file (f) for reading\n", status=1, platforms=("posix",)),
    Case("password_file_on_the_stderr_pipe", ["-l", "x.log", "-s", "t.trc"], {"t.trc": TRACE},
         env={"COBJSCAN_PASSWORD_FILE": "/dev/stderr"}, stdout="Cannot open password file (/dev/stderr) for reading\n",
         status=1, after={"x.log": None, "t.dump.xml": None}, platforms=("posix",)),
    Case("password_file_is_the_fifo_stderr_writes_into", ["-s", "t.trc"], {"t.trc": TRACE}, fifos=["pw"],
         modes={"pw": 0o600}, stderr_to="pw", env={"COBJSCAN_PASSWORD_FILE": "pw"},
         stdout="Cannot open password file (pw) for reading\n", status=1, after={"t.dump.xml": None},
         platforms=("posix",)),
    # What goes into the pipe standard input reads from is for the run
    # alone to read, which never does: an output there cannot be opened,
    # and no file is emptied.
    Case("log_to_the_stdin_pipe", ["-l", "/dev/stdin", "t.trc"], {"t.trc": TRACE}, stdin_pipe=True,
         stdout="Cannot open output file (/dev/stdin) for writing.\n", status=1, platforms=("posix",)),
    Case("script_to_the_stdin_pipe_by_its_descriptor", ["-l", "x.log", "-s", "/dev/fd/0", "t.trc"],
         {"t.trc": TRACE, "x.log": "old log\n"}, stdin_pipe=True,
         stdout="Cannot open script file (/dev/fd/0) for writing.\n", status=1, platforms=("posix",)),
    Case("log_is_the_fifo_stdin_reads_from", ["-l", "f", "-s", "o.xml", "t.trc"], {"t.trc": TRACE, "o.xml": "old\n"},
         fifos=["f"], stdin_from="f", stdout="Cannot open output file (f) for writing.\n", status=1,
         platforms=("posix",)),

    # File names beyond ASCII: on Windows the file named is the file opened,
    # whatever the code page, and names go out in UTF-8.
    Case("names_outside_the_code_page", ["-l", "report-\u03a9.log", "-s", "script-\u03a9.xml", "t.trc"],
         {"t.trc": TRACE, "report-O.log": "precious data\n"}, stdout=utf8(creating("script-\u03a9.xml")),
         after={"report-\u03a9.log": TRACE_LOG, "script-\u03a9.xml": trace_script(), "script-O.xml": None}),
    Case("trace_named_outside_the_code_page", ["-l", "trace-\u03a9\u65e5\u672c.trc"],
         {"trace-\u03a9\u65e5\u672c.trc": TRACE}, stdout=TRACE_LOG),
    Case("names_in_the_code_page_as_utf8", ["-s", "donn\u00e9es-\u00dc.trc"], {"donn\u00e9es-\u00dc.trc": TRACE},
         stdout=utf8(creating("donn\u00e9es-\u00dc.dump.xml")),
         after={"donn\u00e9es-\u00dc.dump.xml": utf8(trace_script(base="donn\u00e9es-\u00dc"))}),

    # Threads: the same output on every count; a bad setting stops the run
    # before any file is made.
    *(Case(f"threads_{threads or 'default'}_give_the_same_log", ["-l", "t.trc"], {"t.trc": EDGED_TRACE},
           stdout=EDGED_LOG, env={"COBJSCAN_THREADS": threads} if threads is not None else {})
      for threads in ["1", "2", "3", "16", None]),
    # Both outputs, written at the same time on two threads and more.
    *(Case(f"threads_{threads}_give_the_same_log_and_script", ["-l", "x.log", "-s", "x.xml", "t.trc"],
           {"t.trc": EDGED_TRACE}, stdout=creating("x.xml"), after={"x.log": EDGED_LOG, "x.xml": EDGED_SCRIPT},
           env={"COBJSCAN_THREADS": threads})
      for threads in ["1", "2", "3", "16"]),
    # Set but empty, as VAR=$UNSET leaves it: the default.
    Case("threads_setting_empty_is_the_default", ["-l", "t.trc"], {"t.trc": EDGED_TRACE}, stdout=EDGED_LOG,
         env={"COBJSCAN_THREADS": ""}),
    *(Case(f"threads_setting_refused_{number}", ["-l", "x.log", "-s", "t.trc"], {"t.trc": TRACE},
           stdout=f"Invalid COBJSCAN_THREADS value ({value}): expected a whole number from 1 to 1024.\n", status=1,
           after={"x.log": None, "t.dump.xml": None}, env={"COBJSCAN_THREADS": value})
      for number, value in enumerate(["0", "1025", "abc", "-1", " 4", "4x", "99999999999", "4294967297",
                                      "4294968320"])),
    Case("threads_setting_1024", ["-l", "t.trc"], {"t.trc": TRACE}, stdout=TRACE_LOG,
         env={"COBJSCAN_THREADS": "1024"}),
    # Threads the system refuses, or that run out of memory, leave their
    # work to the others.
    Case("threads_under_an_address_space_limit", ["-l", "t.trc"], {"t.trc": EDGED_TRACE}, stdout=EDGED_LOG,
         env={"COBJSCAN_THREADS": "16"}, address_space=32 * MIB, platforms=("posix",)),
    # Positional reads of the chunks that fail, or are interrupted and tried
    # again, as strace makes them. A cached chunk is read with preadv2.
    Case("chunk_read_error", ["-l", "x.log", "t.trc"], {"t.trc": EDGED_TRACE},
         stdout="Cannot read input file (t.trc)\n", status=1, after={"x.log": ""},
         env={"COBJSCAN_THREADS": "4"}, inject=("preadv2:error=EIO:when=5",), platforms=("posix",)),
    # A trace found not cached (preadv2 with RWF_NOWAIT fails with EAGAIN:
    # each thread's odd calls, each followed by the read again with no
    # flag) is read ahead in file order, the chunks read after it; with
    # mincore failing, the read ahead fetches every step itself (madvise
    # MADV_POPULATE_READ), or reads it with pread64, which nothing else
    # calls, where madvise refuses. The same log, whether it fetches them
    # all, its fetches or reads fail (the chunks are then read as they
    # come), or the system has no such reads.
    *(Case(f"trace_not_cached_{name}", ["-l", "t.trc"], {"t.trc": EDGED_TRACE}, stdout=EDGED_LOG,
           env={"COBJSCAN_THREADS": "4"}, inject=("preadv2:error=EAGAIN:when=1+2", "mincore:error=ENOMEM") + faults,
           platforms=("posix",))
      for name, faults in [
          ("is_read_ahead", ()),
          ("read_ahead_fails", ("madvise:error=EIO",)),
          ("read_ahead_reads", ("madvise:error=EINVAL",)),
          ("read_ahead_reads_and_fails", ("madvise:error=EINVAL", "pread64:error=EIO")),
      ]),
    Case("no_reads_that_fail_for_want_of_the_cache", ["-l", "t.trc"], {"t.trc": EDGED_TRACE}, stdout=EDGED_LOG,
         env={"COBJSCAN_THREADS": "4"}, inject=("preadv2:error=EOPNOTSUPP",), platforms=("posix",)),
    # With no thread to be had, the old log is emptied on the run's own.
    Case("no_thread_to_be_had", ["-l", "x.log", "t.trc"], {"t.trc": TRACE, "x.log": "old log line\n" * 750},
         after={"x.log": TRACE_LOG}, inject=("clone3:error=EAGAIN", "clone:error=EAGAIN"), platforms=("posix",)),
    Case("chunk_reads_interrupted", ["-l", "t.trc"], {"t.trc": EDGED_TRACE}, stdout=EDGED_LOG,
         env={"COBJSCAN_THREADS": "4"}, inject=("preadv2:error=EINTR:when=3+3",), platforms=("posix",)),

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

    # The extraction script.
    Case("script_default_path", ["-s", "t.trc"], {"t.trc": TRACE}, stdout=creating("t.dump.xml"),
         after={"t.dump.xml": trace_script()}, owner_only=["t.dump.xml"]),
    Case("script_named", ["-s", "out.xml", "t.trc"], {"t.trc": TRACE}, stdout=creating("out.xml"),
         after={"out.xml": trace_script(), "t.dump.xml": None}, owner_only=["out.xml"]),
    # An existing script is left to its owner alone before it is written, as
    # a new one is: it holds passwords. The log keeps its mode.
    *(Case(f"script_existing_file_of_mode_{mode:o}_becomes_its_owners_alone", ["-l", "x.log", "-s", "out.xml", "t.trc"],
           {"t.trc": TRACE, "x.log": "old" * 1000, "out.xml": "old" * 1000}, stdout=creating("out.xml"),
           after={"x.log": TRACE_LOG, "out.xml": trace_script()}, modes={"x.log": 0o644, "out.xml": mode},
           modes_after={"out.xml": after}, platforms=("posix",))
      for mode, after in [(0o640, 0o600), (0o644, 0o600), (0o777, 0o700), (0o604, 0o600), (0o600, 0o600),
                          (0o200, 0o200)]),
    Case("script_through_stdout_to_a_file_becomes_its_owners_alone", ["-s", "/dev/stdout", "t.trc"],
         {"t.trc": TRACE, "out.txt": "old"}, stdout_to="out.txt", modes={"out.txt": 0o644},
         modes_after={"out.txt": 0o600}, after={"out.txt": creating("/dev/stdout") + trace_script()},
         platforms=("posix",)),
    # Only a run that goes on changes it: here the log is refused at the
    # comparison with the opened trace, the script open.
    Case("script_keeps_its_mode_when_the_log_is_refused", ["-l", "copy.trc", "-s", "out.xml", "t.trc"],
         {"t.trc": TRACE, "copy.trc": TRACE, "out.xml": "old" * 1000}, mtimes={"t.trc": STAMP, "copy.trc": STAMP},
         stdout="Cannot open output file (copy.trc) for writing: it is the input file.\n", status=1,
         modes={"out.xml": 0o644}, platforms=("posix",)),
    # A script whose mode cannot be changed (another user's, that the run may
    # write) is refused before any file is emptied.
    Case("script_whose_mode_cannot_be_changed", ["-l", "x.log", "-s", "out.xml", "t.trc"],
         {"t.trc": TRACE, "x.log": "old" * 1000, "out.xml": "old" * 1000},
         stdout="Cannot open script file (out.xml) for writing.\n", status=1,
         modes={"x.log": 0o644, "out.xml": 0o666}, inject=("fchmod:error=EPERM",), platforms=("posix",)),
    Case("script_second_s_forgets_the_name", ["-s", "a.xml", "-s", "t.trc"], {"t.trc": TRACE},
         stdout=creating("t.dump.xml"), after={"t.dump.xml": trace_script(), "a.xml": None}),
    Case("script_and_log_file", ["-l", "x.log", "-s", "x.xml", "t.trc"], {"t.trc": TRACE}, stdout=creating("x.xml"),
         after={"x.log": TRACE_LOG, "x.xml": trace_script()}),
    Case("script_of_empty_trace", ["-s", "t.trc"], {"t.trc": ""}, stdout=creating("t.dump.xml"),
         after={"t.dump.xml": script()}),
    Case("script_row_count_and_random", ["-s", "-c", "50", "-r", "t.trc"], {"t.trc": TRACE},
         stdout=creating("t.dump.xml"), after={"t.dump.xml": trace_script(maxrows=50, randomize="true")}),
    Case("script_passwords", ["-s", "-p", "all", "-p", "Stock:wh", "-p", "UID=rep:r:e:p", "t.trc"], {"t.trc": TRACE},
         stdout=creating("t.dump.xml"), after={"t.dump.xml": trace_script(passwords=("r:e:p", "wh", "r:e:p"))}),
    Case("script_specific_password_beats_a_later_general_one", ["-s", "-p", "Stock:wh", "-p", "all", "t.trc"], {"t.trc": TRACE},
         stdout=creating("t.dump.xml"), after={"t.dump.xml": trace_script(passwords=("all", "wh", "all"))}),
    # Rules from a password file, one a line, before those of the command
    # line; the file must be its owner's alone (checked on POSIX).
    Case("password_file_alone", ["-s", "t.trc"], {"t.trc": TRACE, "pw": "Stock:from-file\n"}, modes={"pw": 0o600},
         env={"COBJSCAN_PASSWORD_FILE": "pw"}, stdout=creating("t.dump.xml"),
         after={"t.dump.xml": trace_script(passwords=(FALLBACK, "from-file", FALLBACK))}),
    Case("password_file_then_command_line_of_equal_rank", ["-s", "-p", "Stock:cli", "t.trc"],
         {"t.trc": TRACE, "pw": "Stock:file\nall\n"}, modes={"pw": 0o600}, env={"COBJSCAN_PASSWORD_FILE": "pw"},
         stdout=creating("t.dump.xml"), after={"t.dump.xml": trace_script(passwords=("all", "cli", "all"))}),
    Case("password_file_of_crlf_lines_a_mark_and_a_password_alone", ["-s", "t.trc"],
         {"t.trc": TRACE, "pw": b"\xef\xbb\xbf-all:x\r\n\r\nUID=rep:r\0ignored\r\nalone\r\n"},
         modes={"pw": 0o600}, env={"COBJSCAN_PASSWORD_FILE": "pw"}, stdout=creating("t.dump.xml"),
         after={"t.dump.xml": trace_script(passwords=("r", "alone", "r"))}),
    Case("password_file_missing", ["-l", "x.log", "-s", "t.trc"], {"t.trc": TRACE},
         env={"COBJSCAN_PASSWORD_FILE": "none"}, stdout="Cannot open password file (none) for reading\n", status=1,
         after={"x.log": None, "t.dump.xml": None}),
    Case("password_file_empty_name", ["-s", "t.trc"], {"t.trc": TRACE}, env={"COBJSCAN_PASSWORD_FILE": ""},
         stdout="Cannot open password file () for reading\n", status=1, after={"t.dump.xml": None}),
    Case("password_file_endless_device", ["-l", "x.log", "-s", "t.trc"], {"t.trc": TRACE},
         env={"COBJSCAN_PASSWORD_FILE": "/dev/zero"}, stdout="Cannot open password file (/dev/zero) for reading\n",
         status=1, after={"x.log": None, "t.dump.xml": None}, platforms=("posix",)),
    Case("password_file_on_nul", ["-l", "x.log", "-s", "t.trc"], {"t.trc": TRACE},
         env={"COBJSCAN_PASSWORD_FILE": "NUL"}, stdout="Cannot open password file (NUL) for reading\n",
         status=1, after={"x.log": None, "t.dump.xml": None}, platforms=("windows",)),
    Case("password_file_past_1_mib", ["-l", "x.log", "-s", "t.trc"], {"t.trc": TRACE, "pw": "all\n" * (MIB // 2)},
         modes={"pw": 0o600}, env={"COBJSCAN_PASSWORD_FILE": "pw"},
         stdout="Password file (pw) is larger than 1 MiB.\n", status=1, after={"x.log": None, "t.dump.xml": None}),
    Case("password_file_others_may_read", ["-l", "x.log", "-s", "t.trc"], {"t.trc": TRACE, "pw": "secret\n"},
         modes={"pw": 0o640}, env={"COBJSCAN_PASSWORD_FILE": "pw"},
         stdout="Password file (pw) may be read or written by others: its mode should be 0600 or less.\n", status=1,
         after={"x.log": None, "t.dump.xml": None}, platforms=("posix",)),
    # Others who may write the rules, even unable to read them, choose the
    # passwords; a named FIFO is held to the same rules (a plain mkfifo
    # under umask 022 is mode 0644), and is opened once its writer comes.
    Case("password_file_others_may_write", ["-l", "x.log", "-s", "t.trc"], {"t.trc": TRACE, "pw": "secret\n"},
         modes={"pw": 0o620}, env={"COBJSCAN_PASSWORD_FILE": "pw"},
         stdout="Password file (pw) may be read or written by others: its mode should be 0600 or less.\n", status=1,
         after={"x.log": None, "t.dump.xml": None}, platforms=("posix",)),
    *(Case(f"password_file_fifo_of_mode_{mode:o}", ["-l", "x.log", "-s", "t.trc"], {"t.trc": TRACE}, fifos=["pw"],
           fed={"pw": "Stock:secret\n"}, modes={"pw": mode}, env={"COBJSCAN_PASSWORD_FILE": "pw"},
           stdout="Password file (pw) may be read or written by others: its mode should be 0600 or less.\n",
           status=1, after={"x.log": None, "t.dump.xml": None}, platforms=("posix",))
      for mode in (0o666, 0o644, 0o602)),
    Case("password_file_fifo_of_its_owner_alone", ["-s", "t.trc"], {"t.trc": TRACE}, fifos=["pw"],
         fed={"pw": "Stock:from-fifo\n"}, modes={"pw": 0o600}, env={"COBJSCAN_PASSWORD_FILE": "pw"},
         stdout=creating("t.dump.xml"), after={"t.dump.xml": trace_script(passwords=(FALLBACK, "from-fifo", FALLBACK))},
         platforms=("posix",)),
    # The password file is an input: no output may be it, by any name, and
    # no file is emptied or created.
    *(Case(f"password_file_named_as_the_{name}", args,
           {"t.trc": TRACE, "pw": "Stock:from-file\n", "x.log": "old log\n"}, modes={"pw": 0o600},
           env={"COBJSCAN_PASSWORD_FILE": password_file}, hard_links={"pw2": "pw"},
           links={"pw.link": "pw"} if platforms == ("posix",) else {}, stdin_from=stdin_from,
           stdout=f"Cannot open {kind} file ({named}) for writing: it is the password file.\n", status=1,
           platforms=platforms)
      for name, args, kind, named, password_file, stdin_from, platforms in [
          ("log", ["-l", "pw", "-s", "o.xml", "t.trc"], "output", "pw", "pw", None, BOTH),
          ("script", ["-l", "x.log", "-s", "pw", "t.trc"], "script", "pw", "pw", None, BOTH),
          ("replaced_log", ["-l", "pw", "-l", "x.log", "t.trc"], "output", "pw", "pw", None, BOTH),
          ("log_by_another_path", ["-l", "./pw", "t.trc"], "output", "./pw", "pw", None, BOTH),
          ("script_by_its_full_path", ["-l", "x.log", "-s", "{folder}/pw", "t.trc"], "script", "{folder}/pw", "pw",
           None, BOTH),
          ("log_by_a_hard_link", ["-l", "pw2", "t.trc"], "output", "pw2", "pw", None, BOTH),
          ("script_by_a_symbolic_link", ["-l", "x.log", "-s", "pw.link", "t.trc"], "script", "pw.link", "pw", None,
           ("posix",)),
          ("log_by_a_descriptor", ["-l", "/dev/stdin", "t.trc"], "output", "/dev/stdin", "pw", "pw", ("posix",)),
          ("script_by_a_descriptor", ["-l", "x.log", "-s", "/proc/self/fd/0", "t.trc"], "script", "/proc/self/fd/0",
           "pw", "pw", ("posix",)),
          ("script_it_names_by_a_descriptor", ["-l", "x.log", "-s", "pw", "t.trc"], "script", "pw", "/dev/stdin", "pw",
           ("posix",)),
          ("log_in_another_case", ["-l", "PW", "t.trc"], "output", "PW", "pw", None, ("windows",)),
          ("script_by_a_long_path", ["-l", "x.log", "-s", "\\\\?\\{folder}\\pw", "t.trc"], "script",
           "\\\\?\\{folder}\\pw", "pw", None, ("windows",)),
          ("log_it_names_in_another_case", ["-l", "pw", "t.trc"], "output", "pw", "{folder}/PW", None, ("windows",)),
      ]),
    # A file that holds the password file's bytes is taken for it, as for
    # the trace: a copy made with `cp -p`, or the password file in an
    # overlay's layer, with another identity than it has through the overlay.
    *(Case(f"{name}_holds_the_password_file_s_bytes", args,
           {"t.trc": TRACE, "pw": "Stock:from-file\n", "copy": "Stock:from-file\n", "x.log": "old log\n"},
           modes={"pw": 0o600}, mtimes={"pw": STAMP, "copy": STAMP}, env={"COBJSCAN_PASSWORD_FILE": "pw"},
           stdout=f"Cannot open {kind} file (copy) for writing: it is the password file.\n", status=1)
      for name, kind, args in [("log", "output", ["-l", "copy", "t.trc"]),
                               ("script", "script", ["-l", "x.log", "-s", "copy", "t.trc"]),
                               ("replaced_log", "output", ["-l", "copy", "-l", "x.log", "t.trc"])]),
    *(Case(f"{name}_in_the_{layer}_layer_of_the_password_file_s_overlay", args,
           {"t.trc": TRACE, "upper/pw": "Stock:from-file\n"}, modes={"upper/pw": 0o600}, overlay=True,
           env={"COBJSCAN_PASSWORD_FILE": password_file},
           stdout=f"Cannot open {kind} file ({named}) for writing: it is the password file.\n", status=1,
           platforms=("posix",))
      for layer, password_file, named in (("upper", "merged/pw", "upper/pw"), ("merged", "upper/pw", "merged/pw"))
      for name, kind, args in [("log", "output", ["-l", named, "t.trc"]),
                               ("script", "script", ["-s", named, "t.trc"])]),
    Case("password_file_is_the_default_script", ["-s", "t.trc"], {"t.trc": TRACE, "t.dump.xml": "Stock:from-file\n"},
         modes={"t.dump.xml": 0o600}, env={"COBJSCAN_PASSWORD_FILE": "t.dump.xml"},
         stdout="Cannot open script file (t.dump.xml) for writing: it is the password file.\n", status=1),
    Case("script_base_name_cut_in_folder", ["-s", "./trace"], {"trace": TRACE}, stdout=creating(".dump.xml"),
         after={".dump.xml": trace_script(base="")}),
    Case("script_base_name_from_folder_period", ["-s", "dir.d/trace"], {"dir.d/trace": TRACE},
         stdout=creating("dir.dump.xml"), after={"dir.dump.xml": trace_script(base="dir")}),
    Case("script_base_name_of_two_periods", ["-s", "run.1.trc"], {"run.1.trc": TRACE},
         stdout=creating("run.1.dump.xml"), after={"run.1.dump.xml": trace_script(base="run.1")}),
    # On POSIX this is one file name in the current folder, backslashes included.
    Case("script_base_name_windows_path", ["-s", "C:\\data\\run1.trc"], {"C:\\data\\run1.trc": TRACE},
         stdout=creating("C:\\data\\run1.dump.xml"),
         after={"C:\\data\\run1.dump.xml": trace_script(base="C:\\data\\run1")}, platforms=("posix",)),
    Case("script_base_name_windows_folder", ["-s", "sub\\run1.trc"], {"sub/run1.trc": TRACE},
         stdout=creating("sub\\run1.dump.xml"), after={"sub/run1.dump.xml": trace_script(base="sub\\run1")},
         platforms=("windows",)),
    # Paths of more than 260 characters from the root: Windows takes them
    # without "\\?\" only from a program whose manifest says it is
    # long-path aware (windows_manifest_test.py checks that it does).
    Case("paths_longer_than_260", ["-l", f"{LONG_FOLDER}/objects.log", "-s", f"{LONG_FOLDER}/run1.trc"],
         {f"{LONG_FOLDER}/run1.trc": TRACE}, stdout=creating(f"{LONG_FOLDER}/run1.dump.xml"),
         after={f"{LONG_FOLDER}/objects.log": TRACE_LOG,
                f"{LONG_FOLDER}/run1.dump.xml": trace_script(base=f"{LONG_FOLDER}/run1")}),
    Case("script_named_does_not_change_dump_line", ["-s", "x.xml", "run1.trc"], {"run1.trc": TRACE},
         stdout=creating("x.xml"), after={"x.xml": trace_script(base="run1")}),
    Case("script_escapes_every_value", ["-s", "-p", "pw&\"<'>", "R&D's.trc"],
         {"R&D's.trc": line("DSN=R&D;O'Neil<1>", "Q&A", "TABLE", 'S.we"ird; drop table x')
          + line("c", "QX", "PROC", "S.p<&>")},
         stdout=creating("R&D's.dump.xml"),
         after={"R&D's.dump.xml": script(
             database("c", "pw&amp;&quot;&lt;&apos;&gt;", "QX",
                      '    <procedure name="p&lt;&amp;&gt;" sql="call &quot;p&lt;&amp;&gt;&quot;" maxrows="1000"/>\n'),
             database("DSN=R&amp;D;O&apos;Neil&lt;1&gt;", "pw&amp;&quot;&lt;&apos;&gt;", "Q&amp;A",
                      '    <table name="we&quot;ird; drop table x" '
                      'sql="select * from &quot;we&quot;&quot;ird; drop table x&quot;" maxrows="1000"/>\n'),
             base="R&amp;D&apos;s")}),
    Case("script_of_malformed_trace_is_empty", ["-s", "t.trc"], {"t.trc": MALFORMED},
         stdout=creating("t.dump.xml") + ASSERTION_STOP, status=4, after={"t.dump.xml": ""}),

    # Output that cannot be written, input that cannot be read.
    Case("log_file_full", ["-l", "/dev/full", "t.trc"], {"t.trc": TRACE},
         stdout="Cannot write output file (/dev/full).\n", status=1, platforms=("posix",)),
    Case("script_file_full", ["-l", "x.log", "-s", "/dev/full", "t.trc"], {"t.trc": TRACE},
         stdout=creating("/dev/full") + "Cannot write script file (/dev/full).\n", status=1,
         after={"x.log": TRACE_LOG}, platforms=("posix",)),
    Case("log_file_full_past_a_buffer", ["-l", "/dev/full", "big.trc"], {"big.trc": BIG_TRACE},
         stdout="Cannot write output file (/dev/full).\n", status=1, platforms=("posix",)),
    Case("log_and_script_on_one_device", ["-l", "/dev/full", "-s", "/dev/full", "t.trc"], {"t.trc": TRACE},
         stdout="Cannot open script file (/dev/full) for writing: it is the log file.\n", status=1,
         platforms=("posix",)),
    # The close is where some file systems report a failed write; the other
    # output is still written whole, and the log's message comes first.
    Case("log_close_fails", ["-l", "x.log", "-s", "x.xml", "t.trc"], {"t.trc": TRACE},
         stdout=creating("x.xml") + "Cannot write output file (x.log).\n", status=1,
         after={"x.log": TRACE_LOG, "x.xml": trace_script()}, inject=("close:error=EIO",), inject_into=("x.log",),
         platforms=("posix",)),
    Case("script_close_fails", ["-l", "x.log", "-s", "x.xml", "t.trc"], {"t.trc": TRACE},
         stdout=creating("x.xml") + "Cannot write script file (x.xml).\n", status=1,
         after={"x.log": TRACE_LOG, "x.xml": trace_script()}, inject=("close:error=EIO",), inject_into=("x.xml",),
         platforms=("posix",)),
    *(Case(f"both_closes_fail_on_{threads}_threads", ["-l", "x.log", "-s", "x.xml", "t.trc"], {"t.trc": TRACE},
           stdout=creating("x.xml") + "Cannot write output file (x.log).\nCannot write script file (x.xml).\n",
           status=1, after={"x.log": TRACE_LOG, "x.xml": trace_script()}, env={"COBJSCAN_THREADS": threads},
           inject=("close:error=EIO",), inject_into=("x.log", "x.xml"), platforms=("posix",))
      for threads in ["1", "4"]),
    Case("stdout_log_full", ["-l", "t.trc"], {"t.trc": TRACE}, status=1, stdout_to="/dev/full", platforms=("posix",)),
    Case("stdout_full_without_log", ["t.trc"], {"t.trc": TRACE}, stdout_to="/dev/full", platforms=("posix",)),
    # Reading /proc/self/mem from its start fails with an I/O error.
    Case("trace_read_error", ["-l", "x.log", "/proc/self/mem"], {"x.log": "old\n" * 100},
         stdout="Cannot read input file (/proc/self/mem)\n", status=1, after={"x.log": ""}, platforms=("posix",)),
]

# The least trace read on several threads (kParallelReadMinimum in
# src/read_settings.h) and the most records one piece of output holds
# (kPieceRecords in src/record_output.h).
PARALLEL_READ_MINIMUM = 8 * MIB
PIECE_RECORDS = 4096


def runs_threads(case):
    """Whether the case runs the code that works on several threads: one that
    sets a thread count, or whose input is read or written on several at the
    default count. Their tests carry the CTest label "threads"."""
    marker = b"-- CACHEOBJECT"
    inputs = [data if isinstance(data, bytes) else data.encode("latin-1") for data in case.files.values()]
    return "COBJSCAN_THREADS" in case.env or any(
        len(data) >= PARALLEL_READ_MINIMUM or data.count(marker) > PIECE_RECORDS for data in inputs)
