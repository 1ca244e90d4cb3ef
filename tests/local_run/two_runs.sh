#!/usr/bin/env bash
# The run command twice with one data folder, as a new user meets it: the first
# run signs up through the page, copies two texts, signs out and quits from the
# tray; the second run, on a new desktop, signs in with the same e-mail and
# password and gets the same user id and the first run's clips.
#   two_runs.sh <korvanta> <korvanta-tray-click> <artifact folder>
export LOCAL_RUN_PROGRAM=$1 LOCAL_RUN_TRAY=$2 LOCAL_RUN_ARTIFACTS=$3
source "$(dirname "${BASH_SOURCE[0]}")/harness.sh"

email="two-runs-$$-$RANDOM@example.org"
password="correct horse 42"
users_of_email() { sql "SELECT count(*) FROM users WHERE email = '$email'"; }

# --- first run: sign up, two clips, sign out, quit --------------------------------
desktop_start
run_start
sign_up_and_copy_two "Two Runs" "$email" "$password"
sleep 4 # the next poll shows both
shot first-run
click 433 27 # "Logout"
sleep 2
shot first-run-signed-out
quit_run
[[ "$(stat -c %a "$data/identity.json")" == 600 ]] || fail "the stand-in's accounts file is not 0600"
desktop_stop

# --- second run on a new desktop: sign in with the same e-mail and password ------
desktop_start
mark=$(wc -l <"$log")
run_start
wait_sign_in_page
click 230 190; xdotool type --delay 20 "$email"
click 230 280; xdotool type --delay 20 "$password"
xdotool key Return
since_mark() { tail -n +"$((mark + 1))" "$log"; }
signed_in() { since_mark | grep -q "User session set - User: $uid,"; }
until_ok 30 signed_in || fail "the second run did not sign in to user $uid: $(since_mark | grep -E 'Error|error|session' | tail -5)"
[[ "$(users_of_email)" == 1 ]] || fail "the second run made another users row for $email"
sleep 4 # the list's first answer
shot second-run
# The newest card is the first run's newer clip: a click on it copies its text.
click 200 130
until_ok 10 bash -c "[[ \"\$(DISPLAY=$DISPLAY xclip -selection clipboard -o)\" == '$newer' ]]" ||
  fail "the second run's list does not start with the first run's clip"
quit_run
echo "two runs: the second run signed $email in to the same user $uid and listed the first run's clips"
