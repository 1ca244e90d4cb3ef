#!/usr/bin/env bash
# A start at login with a text already on the clipboard: after one run that
# signs up and quits signed in, the run command is started with --autostart ten
# times, each with a new text copied by another program just before. Each start
# restores the sign-in, and each text is stored for the user's organization,
# never dropped as copied while signed out.
#   autostart_restore.sh <korvanta> <korvanta-tray-click> <artifact folder> [starts]
export LOCAL_RUN_PROGRAM=$1 LOCAL_RUN_TRAY=$2 LOCAL_RUN_ARTIFACTS=$3
starts=${4:-10}
source "$(dirname "${BASH_SOURCE[0]}")/harness.sh"

email="restore-$$-$RANDOM@example.org"
saved=$home/.local/state/com.velun.korvanta/signed-in.json

# --- one run: sign up, quit signed in --------------------------------------------
desktop_start
run_start
sign_up_and_copy_two "Restore Tester" "$email" "correct horse 42"
org=$(sql "SELECT organization_id FROM users WHERE email = '$email'")
quit_run
desktop_stop
[[ "$(stat -c %a "$saved" 2>/dev/null)" == 600 ]] || fail "no private saved sign-in at $saved"

# --- starts at login, each on a fresh desktop with a new text on its clipboard ----
stored=0
for ((i = 1; i <= starts; i++)); do
  desktop_start
  text="copied before start $i of $email"
  copy_text "$text"
  mark=$(wc -l <"$log")
  since_mark() { tail -n +"$((mark + 1))" "$log"; }
  run_start --autostart
  started() { since_mark | grep -q "🌙 Started at login — staying in the tray"; }
  until_ok 120 started || fail "start $i: no 'Started at login'"
  signed_in() { since_mark | grep -q "User session set - User: $uid, Organization: $org"; }
  until_ok 60 signed_in || fail "start $i: the sign-in was not restored"
  kept() { [[ "$(sql "SELECT organization_id FROM clipboard_entries WHERE content = '$text'")" == "$org" ]]; }
  if until_ok 20 kept; then
    stored=$((stored + 1))
  else
    echo "start $i: '$text' was not stored: $(since_mark | grep -E 'No organization ID|held|Saved clipboard' | tr '\n' ' ')"
  fi
  quit_run
  desktop_stop
done
echo "starts at login with a text on the clipboard: stored $stored of $starts"
((stored == starts)) || fail "stored $stored of $starts texts copied before a start at login"
