#!/usr/bin/env bash
# Our intercepting proxy against mitmdump (answering blocked hosts with a 403 through an add-on),
# in one run on loopback inside a private network namespace:
#   - blocked answers per second (CONNECT + TLS handshake + 403) with 8, 32 and 128 concurrent
#     clients, and p99
#   - throughput of a 16 MiB and a 256 MiB body relayed on the allowed path, also against a direct
#     connection of the same protocol version and cipher as the proxy's client leg
#   - robustness: 3,000 clients stalled mid-handshake, a health client's p99 meanwhile, and the
#     proxy's memory before, at the peak and a minute after they have gone
#   - floods at a hard descriptor limit of 1024, with the proxy, the PAC server and the sign-in
#     listener in one process as in the program: silent clients (each one a server closes opened
#     again at once), 1,100 at the proxy and 3,600 at each of the other two, and 400 tunnels to an
#     allowed host that carry nothing (each one closed opened again), each with a normal client's
#     p99 meanwhile (goal < 100 ms)
# Goals: >= 5x mitmdump's answers/s, a relay >= 0.9 of direct; the relay against mitmdump is
# printed without a goal.
#
# Fairness: the load client is compiled (bench/proxy/proxy_load.cpp, one thread a client), so that
# it takes little of the machine from the proxies; the CPU time (user + system) of the client and of
# each proxy is printed beside every figure. Every path is warmed up once, then measured in several
# rounds whose order rotates, so that a change of machine load falls on all of them alike; the
# figures are medians. A relay that does not deliver the whole body counts as 0. The direct
# connection speaks what the proxy's client leg speaks (the protocol version and cipher the proxy
# chose with curl), so that the ratio to it measures the relay and not a faster cipher; the
# negotiated protocol and cipher of each leg are printed. The ratios come last.
#   bench/proxy/run.sh [BUILD_DIR]   (default: build; needs its bin/proxy_load, velmora-mitm-driver
#                                     and velmora-test-signer)
#   BENCH_ROUNDS (relay rounds, 5), BENCH_LOAD_ROUNDS (3), BENCH_SECONDS (per load run, 5)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "${1:-$here/../../build}/bin" && pwd)
if [ -z "${VELMORA_IN_NETNS:-}" ]; then exec unshare -n env VELMORA_IN_NETNS=1 "$0" "$@"; fi
ip link set lo up
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"
export HOME="$work/home"
mkdir -p "$HOME" www
seconds=${BENCH_SECONDS:-5} rounds=${BENCH_ROUNDS:-5} load_rounds=${BENCH_LOAD_ROUNDS:-3}
client_counts=(8 32 128)
sizes=(16 256)  # MiB
# The proxy's upstream offer (its TLS client context's cipher list).
client_ciphers="DEFAULT:!aNULL:!eNULL:!MD5:!3DES:!DES:!RC4:!IDEA:!SEED:!aDSS:!SRP:!PSK"

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "/CN=Bench Root" \
  -keyout ca.key -out ca.pem 2>/dev/null
# The origin's key is of the kind the proxy's issued certificate has (RSA, 2048 bits), so that the
# direct connection can speak exactly what the proxy's client leg speaks.
openssl req -new -newkey rsa:2048 -nodes -subj /CN=localhost \
  -keyout origin.key -out origin.csr 2>/dev/null
openssl x509 -req -in origin.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
  -extfile <(printf 'subjectAltName=DNS:localhost\n') -out origin.pem 2>/dev/null
for mb in "${sizes[@]}"; do head -c "$((mb << 20))" /dev/zero >"www/big$mb"; done
echo small >www/small

"$bin/velmora-test-signer" --ca-cert ca.pem --ca-key ca.key --port 8787 >/dev/null 2>&1 &
pids+=($!)
(cd www && exec openssl s_server -quiet -accept 8443 -cert ../origin.pem -key ../origin.key -WWW) >/dev/null 2>&1 &
pids+=($!)
# On a loaded machine the two may take a while to listen.
wait_port() { for _ in $(seq 300); do (exec 4<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return; sleep 0.1; done; }
wait_port 8787
wait_port 8443
mkfifo proxy.in
SSL_CERT_FILE="$work/ca.pem" "$bin/velmora-mitm-driver" --api http://127.0.0.1:8787 --token t \
  --cert blocked.test,localhost --block blocked.test <proxy.in >proxy.log 2>&1 &
driver_pid=$!
pids+=($!)
exec 3>proxy.in
# mitmdump must not hold the pipe's write end: the proxy stops only once every holder has closed it.
mitmdump -q --listen-host 127.0.0.1 -p 50010 -s "$here/block403.py" --set confdir="$work/mitm" \
  --set connection_strategy=lazy --set stream_large_bodies=1m --set ssl_verify_upstream_trusted_ca="$work/ca.pem" >/dev/null 2>&1 3>&- &
mitm_pid=$!
pids+=($!)
for _ in $(seq 300); do grep -q ready proxy.log && break; sleep 0.1; done
grep -q ready proxy.log || { echo "the proxy did not start:" && cat proxy.log; exit 1; } >&2
wait_port 50010

# The options of curl's connection for each path: a proxy, or for the direct path the client leg's
# protocol version and cipher (set below, once the proxy's are known).
direct_tls=()
proxy_of() {
  case "$1" in
    ours) echo -x http://127.0.0.1:50000 ;;
    mitmdump) echo -x http://127.0.0.1:50010 ;;
    direct) echo "${direct_tls[@]}" ;;
  esac
}
port_of() { case "$1" in ours) echo 50000 ;; mitmdump) echo 50010 ;; esac; }
pid_of() { case "$1" in ours) echo "$driver_pid" ;; mitmdump) echo "$mitm_pid" ;; esac; }
ticks=$(getconf CLK_TCK)
# cpu_of PID -> the user and system seconds the process has used so far ("-" for none)
cpu_of() { if [ -z "$1" ]; then echo 0; else awk -v t="$ticks" '{ printf "%.2f", ($14 + $15) / t }' "/proc/$1/stat"; fi; }
minus() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a - b }'; }
median() { sort -g | awk '{ a[NR] = $1 } END { print (NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2) }'; }
# relay PATH MIB -> "bytes_per_second proxy_cpu_seconds" of the whole body; 0 when it did not
# arrive whole
relay() {
  local got speed before
  before=$(cpu_of "$(pid_of "$1")")
  # shellcheck disable=SC2046
  read -r got speed < <(curl -s -k -o /dev/null -w '%{size_download} %{speed_download}\n' --max-time 300 \
    $(proxy_of "$1") "https://localhost:8443/big$2" || echo "0 0")
  [ "$got" = "$(($2 << 20))" ] || speed=0
  echo "$speed $(minus "$(cpu_of "$(pid_of "$1")")" "$before")"
}
# shellcheck disable=SC2046
# cipher PATH -> the protocol version and cipher curl's connection negotiated (empty when none)
cipher() { { curl -s -k -v -o /dev/null --max-time 20 $(proxy_of "$1") https://localhost:8443/small 2>&1 || true; } |
  sed -n 's/.*SSL connection using //p' | head -1; }
mib() { awk -v b="$1" 'BEGIN { printf "%.1f MiB/s", b / 1048576 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
client_leg=$(cipher ours)
leg_version=${client_leg%% / *}
leg_cipher=${client_leg#* / }
leg_cipher=${leg_cipher%% / *}
case "$leg_version" in
  TLSv1.2) direct_tls=(--tlsv1.2 --tls-max 1.2 --ciphers "$leg_cipher") ;;
  TLSv1.3) direct_tls=(--tlsv1.3 --tls13-ciphers "$leg_cipher") ;;
  *) echo "the proxy's client leg negotiated no protocol this benchmark knows: '$client_leg'" >&2; exit 1 ;;
esac
direct_leg=$(cipher direct)
[[ "$direct_leg" == "$leg_version / $leg_cipher"* ]] ||
  { echo "the direct connection did not get the client leg's '$client_leg' but '$direct_leg'" >&2; exit 1; }
echo "client leg, direct: $direct_leg"
echo "client leg, ours: $client_leg"
echo "client leg, mitmdump: $(cipher mitmdump)"
echo "upstream leg, ours: $(openssl s_client -connect localhost:8443 -servername localhost \
  -cipher "$client_ciphers" </dev/null 2>/dev/null | sed -n 's/^New, //p' | head -1)"

# Blocked answers: one short warm-up each, then for each number of clients rounds that alternate
# who goes first.
for p in ours mitmdump; do "$bin/proxy_load" "$(port_of "$p")" 8 1 >/dev/null; done
for n in "${client_counts[@]}"; do
  for r in $(seq "$load_rounds"); do
    order=(ours mitmdump)
    ((r % 2)) || order=(mitmdump ours)
    for p in "${order[@]}"; do
      before=$(cpu_of "$(pid_of "$p")")
      read -r rate p99 client_cpu < <("$bin/proxy_load" "$(port_of "$p")" "$n" "$seconds")
      cpu=$(minus "$(cpu_of "$(pid_of "$p")")" "$before")
      echo "$rate" >>"$p.$n.rate"
      echo "$p99" >>"$p.$n.p99"
      echo "answers $n clients round $r $p: $rate/s, p99 $p99 ms, CPU proxy ${cpu}s client ${client_cpu}s"
    done
  done
done

# Relay: one warm-up each, then rounds in a rotating order.
paths=(direct ours mitmdump)
for mb in "${sizes[@]}"; do
  for p in "${paths[@]}"; do relay "$p" "$mb" >/dev/null; done
  for r in $(seq "$rounds"); do
    line="relay $mb MiB round $r:"
    for k in 0 1 2; do
      p=${paths[$(((r + k) % 3))]}
      read -r speed cpu < <(relay "$p" "$mb")
      echo "$speed" >>"$p.$mb.relay"
      line+=" $p $(mib "$speed")"
      [ "$p" = direct ] || line+=" (CPU ${cpu}s)"
    done
    echo "$line"
  done
done
# Robustness: 3,000 clients stalled halfway through their handshake while a health client asks for
# a blocked page again and again; the proxy's memory before, at the peak and a minute after.
stall=$(python3 "$here/stall.py" 50000 "$driver_pid" 3000 60)
echo "stalled clients: $stall"
# Floods at the limit: a second proxy, with the PAC server and the sign-in listener, in a process
# whose hard descriptor limit is 1024, while a normal client asks again and again.
exec 3>&-
wait "$driver_pid" 2>/dev/null || true
mkfifo limit.in
(ulimit -n 1024 && SSL_CERT_FILE="$work/ca.pem" exec "$bin/velmora-mitm-driver" \
  --api http://127.0.0.1:8787 --token t --cert blocked.test,localhost --block blocked.test \
  --pac 50001 --signin 4000) <limit.in >limit.log 2>&1 &
limit_pid=$!
pids+=($!)
exec 3>limit.in
for _ in $(seq 300); do grep -q ready limit.log && break; sleep 0.1; done
grep -q ready limit.log || { echo "the servers did not start at a limit of 1024:" && cat limit.log; exit 1; } >&2
# flood NAME KIND PORT N ASK ASK_PORT: one flood and its figures
flood() {
  local line
  line=$(python3 "$here/flood.py" "$2" "$3" "$4" 10 "$5" "$6" origin.pem origin.key 2>/dev/null)
  echo "$line" >"flood.$1"
  echo "$1: $line"
}
flood proxy-silent silent 50000 1100 proxy 50000
flood pac-silent silent 50001 3600 pac 50001
flood signin-silent silent 4000 3600 signin 4000
flood proxy-tunnels tunnels 50000 400 proxy 50000
exec 3>&-
wait "$limit_pid" 2>/dev/null || true
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"

echo "medians of $load_rounds load runs of ${seconds}s and $rounds relay runs:"
for n in "${client_counts[@]}"; do
  echo "blocked answers/s with $n clients: ours $(median <"ours.$n.rate"), mitmdump $(median <"mitmdump.$n.rate");" \
    "p99 ours $(median <"ours.$n.p99") ms, mitmdump $(median <"mitmdump.$n.p99") ms"
done
for mb in "${sizes[@]}"; do
  echo "$mb MiB relay: ours $(mib "$(median <"ours.$mb.relay")"), mitmdump $(mib "$(median <"mitmdump.$mb.relay")")," \
    "direct $(mib "$(median <"direct.$mb.relay")") (direct and client leg: $leg_version / $leg_cipher)"
done
read -r _ held _ p99 _ failed _ idle _ peak _ after <<<"$stall"
echo "3000 stalled clients: $held held, health p99 $p99 ms (goal < 50), $failed health failures"
# flood_line NAME WHAT: the summary of one flood
flood_line() {
  local n up p99 failed answered reopened
  read -r _ n _ up _ p99 _ failed _ answered _ reopened <"flood.$1"
  echo "$2 at a hard limit of 1024 ($up of $n up): normal client p99 $p99 ms (goal < 100)," \
    "$failed of $((answered + failed)) requests failed, $reopened reopened"
}
flood_line proxy-silent "1100 silent clients at the proxy"
flood_line pac-silent "3600 silent clients at the PAC server"
flood_line signin-silent "3600 silent clients at the sign-in listener"
flood_line proxy-tunnels "400 idle tunnels through the proxy"
for n in "${client_counts[@]}"; do
  echo "ratio answers/s ours/mitmdump, $n clients: $(ratio "$(median <"ours.$n.rate")" "$(median <"mitmdump.$n.rate")") (goal >= 5)"
  echo "ratio p99 mitmdump/ours, $n clients: $(ratio "$(median <"mitmdump.$n.p99")" "$(median <"ours.$n.p99")")"
done
for mb in "${sizes[@]}"; do
  ours=$(median <"ours.$mb.relay")
  echo "ratio relay $mb MiB ours/mitmdump: $(ratio "$ours" "$(median <"mitmdump.$mb.relay")")"
  echo "ratio relay $mb MiB ours/direct: $(ratio "$ours" "$(median <"direct.$mb.relay")") (goal >= 0.9)"
done
echo "ratio RSS after/idle: $(ratio "$after" "$idle") (goal <= 2), peak $(ratio "$peak" "$idle")x idle"
