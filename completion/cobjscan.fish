# Fish completion for cobjscan: its options, and file names for the log,
# the script and the trace; nothing for a row count or a password. Each
# option is a whole word, as cobjscan reads it.
complete -c cobjscan -o l -d 'Write the object log, to the file named next or to standard output'
complete -c cobjscan -o s -d 'Write the extraction script, to the file named next or beside the trace'
complete -c cobjscan -o p -x -d 'A password, for the data sources whose connection string holds the filter before a colon'
complete -c cobjscan -o c -x -d 'The rows to read per object'
complete -c cobjscan -o r -d 'Random data in the recreated tables'
