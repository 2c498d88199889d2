# Sourced by the scripts that run velkor-run against twssim (demo.sh, bars_vs_history.sh,
# packaging/consumer_test.sh): the wait for the simulator's port and the configuration that
# points the IB gateway at it, written once.

# wait_for_port FILE PID: prints the port that the simulator PID writes to FILE, waiting up
# to 5 s. Status 1 when the simulator ended first, 2 when it wrote no port in time.
wait_for_port() {
  local file=$1 pid=$2
  for _ in $(seq 100); do
    if [ -s "$file" ]; then
      cat "$file"
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.05
  done
  return 2
}

# ib_config TIME_STEP PORT CLIENTID KIND:CODE:EXCHANGE...: a configuration for the simulator at
# 127.0.0.1:PORT with the securities named; IB_EXTRA: more lines for the [GATEWAYS.Ib] section.
ib_config() {
  local time_step=$1 port=$2 clientid=$3 security kind code exchange
  shift 3
  printf 'TIME_STEP = %s\n[GATEWAYS.Ib]\nhost = "127.0.0.1"\nport = %s\nclientid = %s\n' \
    "$time_step" "$port" "$clientid"
  printf 'broker_account = "DU1234567"\n'
  if [ -n "${IB_EXTRA:-}" ]; then printf '%s\n' "$IB_EXTRA"; fi
  for security in "$@"; do
    IFS=: read -r kind code exchange <<<"$security"
    printf '[[SECURITIES]]\nkind = "%s"\ncode = "%s"\nexchange = "%s"\n' "$kind" "$code" "$exchange"
  done
}
