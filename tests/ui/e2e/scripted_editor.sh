#!/bin/sh
# Stands in for the desktop's text editor: a second later it saves a new text
# into the file it was given, as a person would.
sleep 1
printf '%s' "${KORVANTA_E2E_EDIT_TEXT:-edited by the scripted editor}" > "$1"
