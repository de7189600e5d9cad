#!/usr/bin/env bash
# The precision aligner's accuracy table: builds the fixtures (unless SETDIR holds them), aligns
# every pair with preset 8 alone, with preset 8 and --refine (also with --refine-slope-limit), and
# with --refine from presets 3 and 7 and with --auto-waypoints, and scores every path (and the scorer's own reference DTW).
#
#   bench/refine/run_accuracy.sh BUILDDIR SETDIR [OTHER_DUBSMITH LABEL]
#
# FIXTURE_SET=b builds make_fixtures.sh's held-out set b into a fresh SETDIR.
# OTHER_DUBSMITH: another build's program run with preset 8 and --refine under LABEL (for
# before/after tables).  Exit status 1 when a run fails.
set -euo pipefail
BUILD=${1:?usage: run_accuracy.sh BUILDDIR SETDIR [OTHER_DUBSMITH LABEL]}
SET=${2:?usage: run_accuracy.sh BUILDDIR SETDIR [OTHER_DUBSMITH LABEL]}
OTHER=${3:-}
OTHER_LABEL=${4:-other}
HERE=$(cd "$(dirname "$0")" && pwd)
DS="$BUILD/apps/dubsmith/dubsmith"
[ -d "$SET" ] && ls "$SET"/*/truth.txt >/dev/null 2>&1 || bash "$HERE/make_fixtures.sh" "$SET" "${FIXTURE_SET:-a}"

failed=0
run() {  # run DIR PATHFILE PROGRAM ARGS...
    local dir=$1 file=$2 prog=$3; shift 3
    rm -f "$dir/$file"
    if ! "$prog" align "$dir/guide.wav" "$dir/dub.wav" -o "$dir/out.wav" --quiet --path-out "$dir/$file" "$@" \
        >"$dir/$file.log" 2>&1; then
        echo "FAILED: $(basename "$dir") $file ($*): $(tail -1 "$dir/$file.log")"
        failed=1
    fi
    rm -f "$dir/out.wav"
}
labels=(preset8=p8.path new=new.path new-slope=newslope.path new-from-p3=new3.path new-from-p7=new7.path
        new-auto-wp=newauto.path)
for dir in "$SET"/*/; do
    dir=${dir%/}
    run "$dir" p8.path "$DS" --preset 8
    run "$dir" new.path "$DS" --preset 8 --refine --verbose
    run "$dir" newslope.path "$DS" --preset 8 --refine --refine-slope-limit
    run "$dir" new3.path "$DS" --preset 3 --refine
    run "$dir" new7.path "$DS" --preset 7 --refine
    run "$dir" newauto.path "$DS" --preset 8 --refine --auto-waypoints --verbose
    [ -n "$OTHER" ] && run "$dir" other.path "$OTHER" --preset 8 --refine
done
[ -n "$OTHER" ] && labels=("${labels[0]}" "$OTHER_LABEL=other.path" "${labels[@]:1}")
"$BUILD/bench/refine_accuracy_score" "$SET" "${labels[@]}"
exit $failed
