# Sourced by the live benchmarks. start_dummy_jack WHO WORK starts a private
# JACK server named $JACK_DEFAULT_SERVER on the dummy driver (48 kHz, 256
# frames a period), its log in WORK/jackd.log, and sets jackd_pid; if the
# server does not come up, says so in WHO's name and exits.
start_dummy_jack() {
  jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 > "$2/jackd.log" 2>&1 &
  jackd_pid=$!
  if ! jack_wait -w -t 10 -s "$JACK_DEFAULT_SERVER" > /dev/null 2>&1; then
    echo "$1: jackd did not start:" >&2
    cat "$2/jackd.log" >&2
    exit 1
  fi
}
