# Sourced by tools/run and tools/demo. require_display EXE SCRIPT: when the
# window could not open on any display, says so in one sentence and exits,
# instead of letting Qt abort with its platform-plugin error. A platform chosen
# in QT_QPA_PLATFORM (offscreen, wayland, ...) is honoured: the probe starts
# the program with the same environment and an option it refuses. --help and
# --version would not do: they are answered without a display. A refused
# option is refused only once the window's application object exists, which
# needs the display, so the refusal (exit status 2) means there is one.
require_display() {
  local exe script=$2 probe status=0
  exe=$(realpath "$1")
  probe=$(mktemp -d)
  # The program writes my.log into its working directory; keep that in the probe's.
  # The outer redirection also silences the shell's own note when Qt aborts.
  { (cd "$probe" && exec "$exe" --probe-for-a-display) >/dev/null 2>&1; } 2>/dev/null || status=$?
  if [ "$status" -eq 2 ]; then
    rm -rf "$probe"
    return 0
  fi
  if grep -q "platform plugin" "$probe/my.log" 2>/dev/null; then
    rm -rf "$probe"
    local where="(DISPLAY is not set)"
    [ -z "${DISPLAY:-}" ] || where="at DISPLAY=$DISPLAY"
    echo "No display is reachable $where, so the window cannot open; without a screen, run it headless as: xvfb-run -a $script" >&2
    exit 1
  fi
  # Some other failure: let the real start show it.
  rm -rf "$probe"
}
