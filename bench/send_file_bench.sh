#!/usr/bin/env bash
# What sending an image costs the server: files sent straight from the
# system's cache (sendfile on Linux, TransmitFile on Windows) against the
# same server built to read them and send the bytes (tarv-server-read-send,
# built with the benchmarks). A 100 KB and a 4 MB image, each fetched over
# one kept-alive connection by one curl, one after the other.
#
#   bench/send_file_bench.sh <tarv-server> <tarv-server-read-send> [requests]
#
# A program ending in .exe runs under Wine (wine64, with the WINEPREFIX
# given, or Wine's default one) as a server edition of Windows, the only
# kind on which the program uses TransmitFile. Prints per program and image
# the requests per second, the throughput, and the server's CPU time per
# request (user and system, from /proc; under Wine without the wineserver's
# share).
set -euo pipefail
requests=${3:-200}
export WINEDEBUG=${WINEDEBUG:--all}
export PATH=/usr/lib/wine:$PATH

work=$(mktemp -d)
pid=
stop() {
  if [[ -n $pid ]]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
}
trap 'stop; rm -rf "$work"' EXIT
head -c $((100 * 1024)) /dev/urandom > "$work/small.png"
head -c $((4 * 1024 * 1024)) /dev/urandom > "$work/large.png"

# User and system CPU ticks of the server so far.
ticks() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }

printf '%-26s %-6s %10s %10s %16s\n' program image "req/s" "MB/s" "CPU ms/request"
for program in "$1" "$2"; do
  folder="$work/run $(basename "$program")"
  mkdir -p "$folder/data/json" "$folder/data/imgs/team"
  cp "$program" "$folder/"
  cp "$work/small.png" "$work/large.png" "$folder/data/imgs/team/"
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("",0)); print(s.getsockname()[1])')
  printf '{"server":{"port":%d}}' "$port" > "$folder/data/json/app-config.json"
  printf '{"confirmUpdate":"manual"}' > "$folder/data/json/controller-config.json"
  command=("$folder/$(basename "$program")")
  if [[ $program == *.exe ]]; then
    command=(wine64 "${command[@]}")
    wine64 reg add "HKCU\\Software\\Wine\\AppDefaults\\$(basename "$program")" \
      /v Version /d win2003 /f >/dev/null
  fi
  (cd "$work" && TARV_NO_BROWSER=1 exec "${command[@]}" > "$folder.out" 2> "$folder.err") &
  pid=$!
  url=http://127.0.0.1:$port
  for _ in $(seq 600); do curl -fs "$url/api/health" > /dev/null && break; sleep 0.1; done
  for image in small large; do
    # Warm the system's cache and the server's buffers first.
    curl -fs -o /dev/null "$url/imgs/team/$image.png?[1-10]"
    before=$(ticks)
    start=$(date +%s.%N)
    curl -fs -o /dev/null "$url/imgs/team/$image.png?[1-$requests]"
    end=$(date +%s.%N)
    after=$(ticks)
    size=$(stat -c %s "$work/$image.png")
    awk -v n="$requests" -v t="$(echo "$end - $start" | bc)" -v s="$size" \
      -v c=$((after - before)) -v hz="$(getconf CLK_TCK)" -v p="$(basename "$program")" \
      -v i="$image" 'BEGIN { printf "%-26s %-6s %10.0f %10.1f %16.3f\n",
                             p, i, n / t, n * s / t / 1e6, c * 1000 / hz / n }'
  done
  kill -INT "$pid"
  wait "$pid" || true
  pid=
done
