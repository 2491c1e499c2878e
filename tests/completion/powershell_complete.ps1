# Completes LINE as PowerShell does at a Tab, with the completion script
# COMPLETION loaded, and prints each completion's text, one a line.
#
#   pwsh -NoProfile -File powershell_complete.ps1 COMPLETION LINE
param([string]$Completion, [string]$Line)
. $Completion
(TabExpansion2 -inputScript $Line -cursorColumn $Line.Length).CompletionMatches | ForEach-Object { $_.CompletionText }
