#!/usr/bin/env bash
# What a GET costs the server, for one or more builds of it side by side:
# each binary serves from a folder of its own, and the rounds take turns
# (A B A B ...), so that a busy moment of the machine falls on every binary
# alike.
#
#   bench/get_bench.sh [-r rounds] [-d seconds] [-p path] BINARY...
#
# The path is /api/state unless -p gives another: /imgs/team/bench-100k.png
# is a 100 KB image (102400 random bytes) that every folder holds, as the
# harness beside the project serves it. Needs wrk (2 threads, 50
# connections, as that harness). Prints one line per round and binary:
# requests per second and the server's CPU time per request (user + system,
# from /proc, and its user part), which counts for more: wrk shares the
# cores. A last line per binary gives the medians.
set -euo pipefail
rounds=5
seconds=8
path=/api/state
while getopts r:d:p: opt; do
  case $opt in
    r) rounds=$OPTARG ;;
    d) seconds=$OPTARG ;;
    p) path=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
(($# > 0)) || { echo "usage: $0 [-r rounds] [-d seconds] [-p path] BINARY..." >&2; exit 2; }

work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT

head -c 102400 /dev/urandom > "$work/bench-100k.png"
urls=()
for i in $(seq $#); do
  binary=$(realpath "${!i}")
  dir="$work/$i"
  mkdir -p "$dir/data/json" "$dir/data/imgs/team"
  cp "$binary" "$dir/tarv-server"
  cp "$work/bench-100k.png" "$dir/data/imgs/team/"
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  printf '{"server":{"port":%d}}' "$port" > "$dir/data/json/app-config.json"
  printf '{"confirmUpdate":"manual"}' > "$dir/data/json/controller-config.json"
  (cd "$dir" && TARV_NO_BROWSER=1 exec ./tarv-server > server.out 2> server.err) &
  pids+=($!)
  urls+=("http://127.0.0.1:$port")
  for _ in $(seq 50); do curl -fs "${urls[-1]}/api/health" > /dev/null && break; sleep 0.1; done
  # The state document as the controller keeps it: a message of about 300 bytes.
  curl -fs -X PUT --data '{"configTab":{"stingerImage":{"file":"stinger.webm","folder":"stingers","mode":"single"}},"stingerRequestId":12,"tarv":[{"pName1":"Player One","pName2":"Player Two","pScore1":3,"pScore2":2,"round":"Semi-final"}],"winAnimeRequestId":4}' \
    "${urls[-1]}/api/state" > /dev/null
  curl -fs -o /dev/null "${urls[-1]}$path" || { echo "$0: GET $path of ${!i} failed" >&2; exit 1; }
done

ticksPerSecond=$(getconf CLK_TCK)
results="$work/results"
printf '%-5s %-40s %9s %14s %14s\n' round binary "req/s" "CPU us/req" "user us/req"
for round in $(seq "$rounds"); do
  for i in $(seq $#); do
    pid=${pids[i - 1]}
    url=${urls[i - 1]}$path
    wrk -t2 -c50 -d2s "$url" > /dev/null  # warm-up, not counted
    before=($(awk '{print $14, $15}' "/proc/$pid/stat"))
    out=$(wrk -t2 -c50 -d"${seconds}s" "$url")
    after=($(awk '{print $14, $15}' "/proc/$pid/stat"))
    requests=$(awk '/requests in/ {print $1}' <<< "$out")
    awk -v round="$round" -v name="${!i}" -v n="$requests" -v hz="$ticksPerSecond" \
      -v ticks=$((after[0] + after[1] - before[0] - before[1])) \
      -v user=$((after[0] - before[0])) \
      -v rps="$(awk '/Requests\/sec/ {print $2}' <<< "$out")" \
      'BEGIN { printf "%-5s %-40s %9.0f %14.2f %14.2f\n", round, name, rps,
                      ticks / hz * 1e6 / n, user / hz * 1e6 / n }' | tee -a "$results"
  done
done
for i in $(seq $#); do
  awk -v name="${!i}" '$2 == name { r[++n] = $3; c[n] = $4; u[n] = $5 }
    function median(a, n,   i, j, t) {
      for (i = 2; i <= n; ++i) for (j = i; j > 1 && a[j - 1] > a[j]; --j) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
      return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    END { printf "%-5s %-40s %9.0f %14.2f %14.2f\n", "med", name, median(r, n), median(c, n), median(u, n) }' "$results"
done
