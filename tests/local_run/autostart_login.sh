#!/usr/bin/env bash
# Launch at login from the run command: after one run (a sign-up through the
# page, two copied texts, quit), the written autostart entry is started by
# `gio launch`, as a session does at login, on a fresh desktop. The program comes
# up in the tray with main never mapped, says so, and the shortcut shows main
# signed in with the first run's history.
# With "older-entry" the home starts as an earlier version left it: its
# once-only launch-at-login steps done and the entry written for the build
# folder's program; the run rewrites that entry to start the run script.
#   autostart_login.sh <korvanta> <korvanta-tray-click> <artifact folder> [older-entry]
export LOCAL_RUN_PROGRAM=$1 LOCAL_RUN_TRAY=$2 LOCAL_RUN_ARTIFACTS=$3
source "$(dirname "${BASH_SOURCE[0]}")/harness.sh"

email="login-$$-$RANDOM@example.org"
entry=$home/.config/autostart/com.velun.korvanta.desktop

switched_on="Autostart enabled by default"
if [[ "${4:-}" == older-entry ]]; then
  settings=$home/.config/com.velun.korvanta
  mkdir -p -m 700 "$settings" "$(dirname "$entry")"
  (umask 077 && printf '%s' '{"autostart_defaulted":true,"autostart_flag_migrated":true}' >"$settings/local_settings.json")
  printf '[Desktop Entry]\nType=Application\nName=Korvanta\nExec="%s" --autostart\n' "$LOCAL_RUN_PROGRAM" >"$entry"
  switched_on="Autostart entry brought up to date"
fi

# --- one local run -------------------------------------------------------------
desktop_start
run_start
sign_up_and_copy_two "Login Tester" "$email" "correct horse 42"
until_ok 30 grep -q "$switched_on" "$log" || fail "no '$switched_on' from the run"
exec_line=$(grep '^Exec=' "$entry") || fail "no autostart entry at $entry"
expected="Exec=\"$source_root/scripts/run.sh\" \"--program\" \"$LOCAL_RUN_PROGRAM\" \"--data\" \"$data\" --autostart"
[[ "$exec_line" == "$expected" ]] || fail "the entry runs $exec_line, not $expected"
quit_run
desktop_stop

# --- login: a fresh desktop starts the entry -----------------------------------
desktop_start
mark=$(wc -l <"$log")
since_mark() { tail -n +"$((mark + 1))" "$log"; }
(cd "$home" && in_session gio launch "$entry" >>"$log" 2>&1) || fail "gio launch failed"
started() { since_mark | grep -q "🌙 Started at login — staying in the tray"; }
until_ok 120 started || fail "no 'Started at login' from the launched entry"
until_ok 30 xdotool search --name '^Korvanta$' || fail "no main window"
pid=$(program_pid)
launcher=$(ps -o ppid= -p "$pid" | tr -d ' ')
[[ "$(ps -o args= -p "$launcher")" == *"scripts/run.sh --program $LOCAL_RUN_PROGRAM --data $data --autostart"* ]] ||
  fail "the program was not started by the run script: $(ps -o args= -p "$launcher")"
shortcut() { since_mark | grep -q "Global shortcut registered"; }
until_ok 60 shortcut || fail "no global shortcut"
signed_in() { since_mark | grep -q "User session set - User: $uid,"; }
until_ok 60 signed_in || fail "the launched program did not sign in to user $uid"
if xdotool search --onlyvisible --name '^Korvanta$' >/dev/null 2>&1; then fail "main was mapped at login"; fi
shot login-desktop ""

xdotool key super+alt+v
wait_main_shown 10
sleep 4 # the list's answer
shot login-shortcut
# The newest card is the first run's newer clip: a click on it copies its text.
click 200 130
until_ok 10 bash -c "[[ \"\$(DISPLAY=$DISPLAY xclip -selection clipboard -o)\" == '$newer' ]]" ||
  fail "main does not show the first run's history"
# Well past its launch-at-login task: the program started at login kept the entry as it was.
[[ "$(grep '^Exec=' "$entry")" == "$expected" ]] || fail "the entry was rewritten at login: $(grep '^Exec=' "$entry")"
# In the tray: its menu's "Quit" ends the program, and the run script its services.
quit_run "$launcher"
echo "launch at login: the entry ran the run script, the program stayed in the tray signed in as $uid," \
  "and the shortcut showed the first run's clips"
