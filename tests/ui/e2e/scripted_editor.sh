#!/bin/sh
# Stands in for the desktop's text editor: a while later (a second, or as many
# as KORVANTA_E2E_EDIT_DELAY_FILE names) it saves a new text into the file it
# was given, as a person would. Each file it is given is logged to
# KORVANTA_E2E_EDIT_LOG when that is set.
[ -n "${KORVANTA_E2E_EDIT_LOG:-}" ] && printf '%s\n' "$1" >> "$KORVANTA_E2E_EDIT_LOG"
delay=1
[ -n "${KORVANTA_E2E_EDIT_DELAY_FILE:-}" ] && [ -s "$KORVANTA_E2E_EDIT_DELAY_FILE" ] && delay=$(cat "$KORVANTA_E2E_EDIT_DELAY_FILE")
sleep "$delay"
printf '%s' "${KORVANTA_E2E_EDIT_TEXT:-edited by the scripted editor}" > "$1"
