# Sourced by the scripts that build and test: runs their steps quietly. Every step's output
# goes to one log file. On a terminal a step shows as one line that follows its output while
# it runs and ends as a line of summary; without one (CI) each step prints its summary, and a
# failing step its part of the log.
#
#   steps_begin LOG
#   step [--summary REGEX] TITLE COMMAND [ARG...]
#
# A step runs COMMAND with no standard input and returns its status; the summary adds the
# lines of its output that match REGEX.

steps_begin() {
  _steps_log=$1
  mkdir -p "$(dirname "$_steps_log")"
  : >"$_steps_log"
  _steps_tty=0
  _steps_cols=80
  if [ -t 2 ]; then
    _steps_tty=1
    local size
    size=$(stty size 0<&2 2>/dev/null) || size=
    size=${size#* }
    # A terminal that tells no size (0) keeps the default.
    if ((size >= 20)); then _steps_cols=$size; fi
    # Ctrl+C ends the step's commands and the script; the prompt comes on a line of its own.
    trap 'printf "\n" >&2; exit 130' INT
  fi
}

step() {
  local summary=
  if [ "$1" = --summary ]; then
    summary=$2
    shift 2
  fi
  local title=$1
  shift
  local offset began=$SECONDS rc=0
  printf '\n== %s: %s\n' "$title" "$*" >>"$_steps_log"
  offset=$(stat -c %s "$_steps_log")
  if ((_steps_tty)); then
    "$@" </dev/null 2>&1 | _steps_follow "$title" || rc=${PIPESTATUS[0]}
    printf '\r\033[K' >&2
  else
    "$@" </dev/null >>"$_steps_log" 2>&1 || rc=$?
  fi
  local took=$((SECONDS - began))
  took=$(printf '%d:%02d' $((took / 60)) $((took % 60)))
  local log_name=${_steps_log#"$PWD"/}
  if ((rc == 0)); then
    printf 'ok      %s (%s)\n' "$title" "$took" >&2
    if [ -n "$summary" ]; then
      tail -c +$((offset + 1)) "$_steps_log" | grep -E -- "$summary" | sed 's/^/        /' >&2 || true
    fi
    return 0
  fi
  printf 'FAILED  %s (exit status %d after %s); full log: %s\n' "$title" "$rc" "$took" "$log_name" >&2
  # A terminal gets the end of the step's output; CI gets all of it, up to a bound.
  local lines=40
  ((_steps_tty)) || lines=3000
  printf -- '-- %s: the last %d lines of its output --\n' "$title" "$lines" >&2
  tail -c +$((offset + 1)) "$_steps_log" | tail -n "$lines" >&2
  printf -- '-- end of %s; full log: %s --\n' "$title" "$log_name" >&2
  return "$rc"
}

# Copies the step's output into the log and keeps one line on the terminal: the title, the
# time so far and the newest line of output, cut to the terminal's width. Wakes every second
# to advance the clock while the command is quiet.
_steps_follow() {
  local title=$1 began=$SECONDS line= partial= newest= shown=0 now
  while :; do
    if IFS= read -r -t 1 line; then
      newest=$partial$line
      partial=
      printf '%s\n' "$newest" >>"$_steps_log"
    elif (($? > 128)); then
      partial+=$line
    else
      # End of output; a last line without a newline still belongs to the log.
      [ -n "$partial$line" ] && printf '%s\n' "$partial$line" >>"$_steps_log"
      break
    fi
    now=${EPOCHREALTIME/[.,]/}
    ((now - shown < 100000)) && continue
    shown=$now
    local elapsed=$((SECONDS - began))
    local head
    printf -v head '....    %s %d:%02d  ' "$title" $((elapsed / 60)) $((elapsed % 60))
    local text=${newest//[$'\t\r\e']/ }
    local room=$((_steps_cols - ${#head} - 1))
    ((room < 0)) && room=0
    printf '\r\033[K%s%s' "$head" "${text:0:room}" >&2
  done
}
