# Sourced: fills the sign-up form of main's page as a person types it.
#   type_sign_up WINDOW NAME EMAIL PASSWORD
# The page must show the sign-up form (a click at (315, 400) of the sign-in
# page opens it). From field to field with Tab, as the body scrolls: name,
# e-mail, password, its eye, confirmation, its eye, the agreement; then Enter in
# the confirmation.
type_sign_up() {
  local window=$1 name=$2 email=$3 password=$4
  xdotool mousemove --window "$window" 230 190 click 1
  sleep 0.3
  xdotool type --delay 20 "$name"
  xdotool key Tab; xdotool type --delay 20 "$email"
  xdotool key Tab; xdotool type --delay 20 "$password"
  xdotool key Tab Tab; xdotool type --delay 20 "$password"
  xdotool key Tab Tab space
  xdotool key shift+Tab shift+Tab Return
}
