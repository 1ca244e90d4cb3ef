# Steps the shell scripts share, sourced by them. They expect $db (the run's
# database), $win (the main window) and $app_pid (the program) to be set by then.
sql() { psql "${KORVANTA_TEST_PG_URL%/*}/$db" -XAtq -v ON_ERROR_STOP=1 -c "$1"; }
# Retries a command for up to $1 seconds.
until_ok() {
  local limit=$1; shift
  for _ in $(seq 1 $((limit * 5))); do "$@" >/dev/null 2>&1 && return 0; sleep 0.2; done
  return 1
}
# Whether window $1 shows a page: a window the web view has not painted yet is black.
page_painted() {
  local mean
  mean=$(import -window "$1" png:- 2>/dev/null | convert png:- -format '%[fx:mean]' info: 2>/dev/null) || return 1
  awk -v m="${mean:-0}" 'BEGIN { exit !(m > 0.2) }'
}
click() { xdotool mousemove --window "$win" "$1" "$2" click 1; sleep 0.3; }
# The program's alert or confirm shown over window $1: a window of ours that is transient for it.
dialog_over() {
  local w owner
  owner=$(printf '0x%x' "$1")
  for w in $(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null); do
    xprop -id "$w" WM_TRANSIENT_FOR 2>/dev/null | grep -q "window id # $owner\$" && { echo "$w"; return 0; }
  done
  return 1
}
# Signs up a new user through the page (its sign-up link, then the form) as
# name $1 with an address starting $2; sets $email and $org.
sign_up() {
  click 315 400
  sleep 1
  email="$2-$$-$RANDOM@example.org"
  source "$here/type_sign_up.sh"
  type_sign_up "$win" "$1" "$email" "correct horse 42"
  until_ok 30 signed_up || fail "sign-up made no users row"
  org=$(sql "SELECT organization_id FROM users WHERE email = '$email'")
}
signed_up() { [[ -n "$(sql "SELECT organization_id FROM users WHERE email = '$email'")" ]]; }
# A text clip of the organization, as another device stores it: text $1, from source $2.
insert_text_clip() {
  sql "INSERT INTO clipboard_entries (content, content_type, content_hash, source_app, source_window, timestamp, organization_id)
       VALUES ('$1', 'text', md5('$1'), '$2', '$2', NOW(), '$org')" >/dev/null
}
