#!/usr/bin/env bash
# Renders every window and dialog of both programs to PNG files, for a person
# to look at: builds the picture tools (tools/*_shots) in build/ and runs each
# under Xvfb (the offscreen platform when xvfb-run is missing) with a time
# limit and no input, each on its own scratch register below the output folder.
# Usage: scripts/render_windows.sh [OUTPUT-FOLDER]   (default build/windows)
# The pictures land in OUTPUT-FOLDER/<tool>/; a summary lists what failed.
set -uo pipefail
cd "$(dirname "$0")/.."
OUT="${1:-build/windows}"
LIMIT="${RENDER_TIME_LIMIT:-120}"
JOBS="${JOBS:-4}"
TOOLS=(main_shots register_shots transaction_shots recurring_shots import_shots
       output_shots keelbox_shots report_shots designer_shots)

if [ ! -f build/build.ninja ] && [ ! -f build/Makefile ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo || exit 1
fi
cmake --build build -j "$JOBS" --target "${TOOLS[@]}" || exit 1

mkdir -p "$OUT"
OUT="$(cd "$OUT" && pwd)"
if command -v xvfb-run >/dev/null 2>&1; then
  RUNNER=(xvfb-run -a -s "-screen 0 1600x1200x24")
else
  RUNNER=(env QT_QPA_PLATFORM=offscreen)
fi

failed=()
for tool in "${TOOLS[@]}"; do
  exe="$(find build/tools/"$tool" -maxdepth 1 -type f -name "$tool" -perm -u+x | head -n 1)"
  if [ -z "$exe" ]; then
    failed+=("$tool (not built)")
    continue
  fi
  rm -rf "${OUT:?}/$tool"
  mkdir -p "$OUT/$tool"
  echo "== $tool"
  # No session bus, no desktop settings of the person running it.
  timeout -k 5 "$LIMIT" "${RUNNER[@]}" env -u DBUS_SESSION_BUS_ADDRESS "$exe" "$OUT/$tool" \
    </dev/null >"$OUT/$tool.log" 2>&1
  rc=$?
  [ "$rc" -eq 0 ] || failed+=("$tool (exit $rc, see $OUT/$tool.log)")
  ls "$OUT/$tool" | grep -c '\.png$' | xargs -I{} echo "   {} pictures"
done

echo "Pictures in $OUT"
if [ ${#failed[@]} -gt 0 ]; then
  printf 'failed: %s\n' "${failed[@]}"
  exit 1
fi
