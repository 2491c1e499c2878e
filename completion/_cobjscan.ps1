# PowerShell completion for cobjscan: its options after a hyphen; file
# names for the log, the script and the trace are PowerShell's own. After
# -c or -p it offers nothing of its own (PowerShell then offers file names).
# Load it in each session from the profile, e.g. with the zip unpacked in
# C:\Tools\cobjscan:
#   Add-Content $PROFILE '. C:\Tools\cobjscan\_cobjscan.ps1'
Register-ArgumentCompleter -Native -CommandName cobjscan, cobjscan.exe -ScriptBlock {
  param($wordToComplete, $commandAst, $cursorPosition)
  $options = [ordered]@{
    '-l' = 'Write the object log, to the file named next or to standard output'
    '-s' = 'Write the extraction script, to the file named next or beside the trace'
    '-p' = 'A password, for the data sources whose connection string holds the filter before a colon'
    '-c' = 'The rows to read per object'
    '-r' = 'Random data in the recreated tables'
  }
  # The words before the one being completed.
  $before = @($commandAst.CommandElements |
    Where-Object { $_.Extent.EndOffset -lt $cursorPosition - $wordToComplete.Length })
  if ($before.Count -gt 1 -and $before[-1].Extent.Text -cin '-c', '-p') { return }
  if (-not $wordToComplete.StartsWith('-')) { return }
  foreach ($option in $options.Keys) {
    if ($option.StartsWith($wordToComplete, [StringComparison]::Ordinal)) {
      [System.Management.Automation.CompletionResult]::new($option, $option, 'ParameterName', $options[$option])
    }
  }
}
