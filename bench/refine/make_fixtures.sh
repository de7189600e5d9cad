#!/usr/bin/env bash
# Builds the precision aligner's accuracy fixtures into OUTDIR: Guide/Dub pairs whose time map is
# known exactly.  Same-speaker pairs: human prompts (asterisk-core-sounds-en-wav) upsampled to
# 48 kHz, each prompt re-timed on its own by `rubberband -3` (pitch kept) and joined with chosen
# pauses; truth = the segment map (truth.txt "seg GS GE DS DE", seconds), the boundaries are the
# clean Guide's word edges found by the scorer.  Cross-speaker pairs: festival voices (kal_diphone,
# cmu_us_slt_arctic_hts) synthesised phrase by phrase, and espeak-ng word by word, joined with chosen
# pauses; truth = every word's start and end in both takes ("bnd G D KIND").  Reverberation, noise,
# breaths, EQ and hum with sox (fixed seeds).
#
#   bench/refine/make_fixtures.sh OUTDIR [a|b]
#
# Set a (the default) is the one the aligner's settings were chosen on; set b has other prompts,
# phrases, voices' rates, pauses and rooms, to check them on material they were not chosen on.
set -euo pipefail
OUT=${1:?usage: make_fixtures.sh OUTDIR [a|b]}
SET=${2:-a}
PROMPTS=/usr/share/asterisk/sounds/en_US_f_Allison
RATE=48000
mkdir -p "$OUT"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# Every sox run with a fixed seed: resampling and mixing into 16 bits dither, and unseeded dither
# made each build of the fixtures a little different.
sox() { command sox -R "$@"; }
samples() { soxi -s "$1"; }
secs() { awk -v n="$1" -v r="$RATE" 'BEGIN { printf "%.6f", n / r }'; }
silence() { sox -n -r $RATE -b 16 -c 1 "$2" trim 0 "$1"; }
# noise FILE LEVEL SEED: white noise over the whole file, mixed in place
noise() {
    local n; n=$(samples "$1")
    sox -n -r $RATE -b 16 -c 1 "$WORK/n.wav" synth "${n}s" whitenoise vol "$2" >/dev/null 2>&1
    sox -m -v 1 "$1" -v 1 "$WORK/n.wav" -b 16 "$WORK/mix.wav" trim 0 "${n}s"
    mv "$WORK/mix.wav" "$1"
}
# breath FILE DURATION: band-limited noise with a soft envelope, about -36 dBFS
breath() { sox -n -r $RATE -b 16 -c 1 "$1" synth "$2" pinknoise sinc 400-3500 fade q 0.12 "$2" 0.15 vol 0.05 >/dev/null 2>&1; }
reverb() {
    local n; n=$(samples "$1")
    sox "$1" "$WORK/rv.wav" reverb 60 50 90 100 15 0 trim 0 "${n}s"
    mv "$WORK/rv.wav" "$1"
}

# ---------------------------------------------------------------------------------------------
# Same speaker: map fixtures
# ---------------------------------------------------------------------------------------------
# map_pair NAME "prompts" "factors" "guide pauses (lead first)" "dub pauses (lead first)" "breaths" "tail breaths"
#   breaths: segment indices (from 1) that get a Dub breath just before them; tail breaths: the
#   same, the breath starting 60 ms after the previous segment's end (right after its word's tail)
map_pair() {
    local name=$1; read -ra P <<<"$2"; read -ra F <<<"$3"; read -ra GP <<<"$4"; read -ra DP <<<"$5"
    local breaths=" ${6:-} " tails=" ${7:-} "
    local dir="$OUT/$name"; mkdir -p "$dir"
    local gparts=() dparts=() g=0 d=0 truth="" i
    for i in "${!P[@]}"; do
        sox "$PROMPTS/${P[$i]}.wav" -r $RATE -b 16 "$WORK/p$i.wav"
        rubberband -3 -q -t "${F[$i]}" "$WORK/p$i.wav" "$WORK/s$i.wav" >/dev/null 2>&1
        silence "${GP[$i]}" "$WORK/gp$i.wav"
        if [[ "$breaths" == *" $((i + 1)) "* ]]; then
            # the pause holds a breath of 0.35 s ending 0.12 s before the prompt
            local rest; rest=$(awk -v p="${DP[$i]}" 'BEGIN { printf "%.3f", p - 0.47 }')
            silence "$rest" "$WORK/dpa$i.wav"; breath "$WORK/dbr$i.wav" 0.35; silence 0.12 "$WORK/dpb$i.wav"
            sox "$WORK/dpa$i.wav" "$WORK/dbr$i.wav" "$WORK/dpb$i.wav" "$WORK/dp$i.wav"
        elif [[ "$tails" == *" $((i + 1)) "* ]]; then
            local rest; rest=$(awk -v p="${DP[$i]}" 'BEGIN { printf "%.3f", p - 0.41 }')
            silence 0.06 "$WORK/dpa$i.wav"; breath "$WORK/dbr$i.wav" 0.35; silence "$rest" "$WORK/dpb$i.wav"
            sox "$WORK/dpa$i.wav" "$WORK/dbr$i.wav" "$WORK/dpb$i.wav" "$WORK/dp$i.wav"
        else
            silence "${DP[$i]}" "$WORK/dp$i.wav"
        fi
        g=$((g + $(samples "$WORK/gp$i.wav"))); d=$((d + $(samples "$WORK/dp$i.wav")))
        local gl dl; gl=$(samples "$WORK/p$i.wav"); dl=$(samples "$WORK/s$i.wav")
        truth+="seg $(secs $g) $(secs $((g + gl))) $(secs $d) $(secs $((d + dl)))"$'\n'
        g=$((g + gl)); d=$((d + dl))
        gparts+=("$WORK/gp$i.wav" "$WORK/p$i.wav"); dparts+=("$WORK/dp$i.wav" "$WORK/s$i.wav")
    done
    silence 0.5 "$WORK/tail.wav"
    sox "${gparts[@]}" "$WORK/tail.wav" "$dir/guide_clean.wav"
    sox "${dparts[@]}" "$WORK/tail.wav" "$dir/dub.wav"
    cp "$dir/guide_clean.wav" "$dir/guide.wav"
    printf '%s' "$truth" >"$dir/truth.txt"
    echo "same" >"$dir/speakers"
}

if [ "$SET" = a ]; then
map_pair same-stretched "vm-nobodyavail conf-invalidpin vm-calldiffnum conf-getpin" "1.1 1.3 1.2 1.25" \
    "0.4 0.5 0.4 0.6" "0.5 0.4 0.5 0.45"
noise "$OUT/same-stretched/guide.wav" 0.0005; noise "$OUT/same-stretched/dub.wav" 0.001

map_pair same-pauses "vm-tmpexists vm-tempremoved priv-recordintro entr-num-rmv-blklist" "0.85 1.15 0.8 1.2" \
    "0.4 0.4 1.5 0.3" "0.6 0.6 0.4 1.3"
noise "$OUT/same-pauses/guide.wav" 0.0005; noise "$OUT/same-pauses/dub.wav" 0.003

map_pair same-reverb-guide "vm-review-nonurgent confbridge-only-participant vm-rec-unv" "1.2 0.9 1.1" \
    "0.4 0.6 0.5" "0.3 0.5 0.7"
reverb "$OUT/same-reverb-guide/guide.wav"; noise "$OUT/same-reverb-guide/guide.wav" 0.002
noise "$OUT/same-reverb-guide/dub.wav" 0.0005

map_pair same-breaths "conf-getpin vm-calldiffnum vm-nobodyavail conf-invalidpin" "1.15 1.0 1.25 0.9" \
    "0.4 0.5 0.6 0.5" "0.4 0.8 0.9 0.8" "2 3 4"
noise "$OUT/same-breaths/guide.wav" 0.0005; noise "$OUT/same-breaths/dub.wav" 0.001

map_pair same-late-start "dir-instr confbridge-rest-list-vol-out vm-tempremoved" "1.1 1.2 0.9" \
    "0.3 0.5 0.5" "3.0 3.0 0.4"
noise "$OUT/same-late-start/guide.wav" 0.0005; noise "$OUT/same-late-start/dub.wav" 0.001

else
map_pair b-same-stretched "confbridge-dec-list-vol-out vm-dialout conf-extended call-fwd-on-busy" "1.25 1.15 1.3 1.1" \
    "0.5 0.4 0.5 0.6" "0.4 0.6 0.4 0.5"
noise "$OUT/b-same-stretched/guide.wav" 0.0005; noise "$OUT/b-same-stretched/dub.wav" 0.002

map_pair b-same-pauses "confbridge-dec-talk-vol-out vm-then-pound agent-loginok vm-review-nonurgent" "0.9 1.2 0.85 1.05" \
    "0.3 1.2 0.4 0.9" "1.1 0.3 1.4 0.4"
noise "$OUT/b-same-pauses/guide.wav" 0.001; noise "$OUT/b-same-pauses/dub.wav" 0.001

map_pair b-same-reverb-breaths "confbridge-mute-extended conf-thereare queue-thankyou" "1.1 1.25 0.9" \
    "0.6 0.5 0.5" "0.5 0.9 0.8" "2 3"
reverb "$OUT/b-same-reverb-breaths/guide.wav"; noise "$OUT/b-same-reverb-breaths/guide.wav" 0.001
noise "$OUT/b-same-reverb-breaths/dub.wav" 0.001

map_pair b-same-tail-breaths "vm-tmpexists entr-num-rmv-blklist vm-rec-unv conf-getpin" "1.2 0.9 1.15 1.25" \
    "0.5 0.5 0.6 0.5" "0.4 0.8 0.9 0.7" "" "2 3 4"
noise "$OUT/b-same-tail-breaths/guide.wav" 0.0005; noise "$OUT/b-same-tail-breaths/dub.wav" 0.001

fi

# ---------------------------------------------------------------------------------------------
# Cross speaker: phrase by phrase, word times known
# ---------------------------------------------------------------------------------------------
PHRASES=(
  "please leave your message after the tone"
  "the meeting has been moved to thursday morning"
  "we will call you back as soon as possible"
  "turn left at the second light and keep going"
  "nobody knows where the old river begins"
  "bring the green folder when you come tomorrow"
  "she said the train would leave at seven"
  "open the window and let the cold air in"
)

# festival_phrase VOICE STRETCH TEXT OUTWAV: writes OUTWAV (48 kHz) and OUTWAV.words ("start end")
# The HTS voices leave festival's Duration_Stretch unused (their engine makes its own durations and
# writes them back into the segments), so their rate goes to the engine's own speed option.
festival_phrase() {
    local rate; rate=$(awk -v s="$2" 'BEGIN { printf "%.6f", 1 / s }')
    cat >"$WORK/f.scm" <<SCM
($1)
(Parameter.set 'Duration_Stretch $2)
(if (boundp 'hts_engine_params) (set! hts_engine_params (append hts_engine_params (list (list "-r" $rate)))))
(set! utt (utt.synth (Utterance Text "$3")))
(utt.save.wave utt "$WORK/f.wav" 'riff)
(mapcar (lambda (w) (format t "%f %f\n" (item.feat w "word_start") (item.feat w "word_end"))) (utt.relation.items utt 'Word))
SCM
    festival -b "$WORK/f.scm" >"$4.words"
    sox "$WORK/f.wav" -r $RATE -b 16 -c 1 "$4"
}
# espeak_phrase SPEED TEXT OUTWAV: word by word, each trimmed to its sound and joined to the next
# (so that a word's end is the next one's start, as in the festival takes)
espeak_phrase() {
    local parts=() t=0.15 w n
    silence 0.15 "$WORK/e_lead.wav"; parts+=("$WORK/e_lead.wav")
    : >"$3.words"
    local k=0
    for w in $2; do
        espeak-ng -v en-us -s "$1" -w "$WORK/e_raw.wav" "$w"
        sox "$WORK/e_raw.wav" -r $RATE -b 16 -c 1 "$WORK/e$k.wav" silence 1 0.005 -45d reverse silence 1 0.005 -45d reverse
        n=$(samples "$WORK/e$k.wav")
        awk -v t="$t" -v n="$n" -v r="$RATE" 'BEGIN { printf "%f %f\n", t, t + n / r }' >>"$3.words"
        t=$(awk -v t="$t" -v n="$n" -v r="$RATE" 'BEGIN { printf "%.6f", t + n / r }')
        parts+=("$WORK/e$k.wav"); k=$((k + 1))
    done
    silence 0.15 "$WORK/e_tail.wav"; parts+=("$WORK/e_tail.wav")
    sox "${parts[@]}" "$3"
}
# take KIND ARG TEXT OUTWAV, KIND festival (ARG "voice stretch") or espeak (ARG speed)
take() {
    if [ "$1" = espeak ]; then espeak_phrase "$2" "$3" "$4"; else read -r v s <<<"$2"; festival_phrase "$v" "$s" "$3" "$4"; fi
}

# cross_pair NAME GKIND "GARG" DKIND "DARG" "phrase indices" "guide pauses" "dub pauses" "dub breaths"
cross_pair() {
    local name=$1 gk=$2 ga=$3 dk=$4 da=$5; read -ra IDX <<<"$6"; read -ra GP <<<"$7"; read -ra DP <<<"$8"
    local breaths=" ${9:-} "
    local dir="$OUT/$name"; mkdir -p "$dir"
    local gparts=() dparts=() g=0 d=0 truth="" i
    for i in "${!IDX[@]}"; do
        local text=${PHRASES[${IDX[$i]}]}
        take "$gk" "$ga" "$text" "$WORK/g$i.wav"
        take "$dk" "$da" "$text" "$WORK/d$i.wav"
        silence "${GP[$i]}" "$WORK/gp$i.wav"
        if [[ "$breaths" == *" $((i + 1)) "* ]]; then
            local rest; rest=$(awk -v p="${DP[$i]}" 'BEGIN { printf "%.3f", p - 0.45 }')
            silence "$rest" "$WORK/dpa$i.wav"; breath "$WORK/dbr$i.wav" 0.35; silence 0.10 "$WORK/dpb$i.wav"
            sox "$WORK/dpa$i.wav" "$WORK/dbr$i.wav" "$WORK/dpb$i.wav" "$WORK/dp$i.wav"
        else
            silence "${DP[$i]}" "$WORK/dp$i.wav"
        fi
        g=$((g + $(samples "$WORK/gp$i.wav"))); d=$((d + $(samples "$WORK/dp$i.wav")))
        local gw dw
        gw=$(wc -l <"$WORK/g$i.wav.words"); dw=$(wc -l <"$WORK/d$i.wav.words")
        [ "$gw" = "$dw" ] || { echo "$name: phrase $i has $gw Guide and $dw Dub words" >&2; exit 1; }
        truth+=$(paste -d' ' "$WORK/g$i.wav.words" "$WORK/d$i.wav.words" | awk -v go="$(secs $g)" -v do_="$(secs $d)" -v n="$gw" '
            { printf "bnd %.6f %.6f onset\n", go + $1, do_ + $3
              printf "bnd %.6f %.6f %s\n", go + $2, do_ + $4, NR == n ? "phrase_offset" : "offset" }')$'\n'
        g=$((g + $(samples "$WORK/g$i.wav"))); d=$((d + $(samples "$WORK/d$i.wav")))
        gparts+=("$WORK/gp$i.wav" "$WORK/g$i.wav"); dparts+=("$WORK/dp$i.wav" "$WORK/d$i.wav")
    done
    silence 0.5 "$WORK/tail.wav"
    sox "${gparts[@]}" "$WORK/tail.wav" "$dir/guide.wav"
    sox "${dparts[@]}" "$WORK/tail.wav" "$dir/dub.wav"
    # the clean takes: the scorer puts the edges of words next to a pause where they sound
    cp "$dir/guide.wav" "$dir/guide_clean.wav"; cp "$dir/dub.wav" "$dir/dub_clean.wav"
    printf '%s' "$truth" >"$dir/truth.txt"
    echo "cross" >"$dir/speakers"
}

KAL=voice_kal_diphone
SLT=voice_cmu_us_slt_arctic_hts
if [ "$SET" = a ]; then
cross_pair cross-kal-slt festival "$KAL 1.0" festival "$SLT 1.25" "0 1 2 3 4" "0.4 0.5 0.4 0.7 0.5" "0.6 0.3 0.8 0.4 0.5"
noise "$OUT/cross-kal-slt/guide.wav" 0.0005; noise "$OUT/cross-kal-slt/dub.wav" 0.001

cross_pair cross-slt-kal-reverb festival "$SLT 1.0" festival "$KAL 0.9" "5 6 7 0" "0.5 0.4 0.6 0.5" "0.3 0.7 0.4 0.6"
reverb "$OUT/cross-slt-kal-reverb/guide.wav"; noise "$OUT/cross-slt-kal-reverb/guide.wav" 0.002
noise "$OUT/cross-slt-kal-reverb/dub.wav" 0.0005

cross_pair cross-espeak-slt-breaths espeak 150 festival "$SLT 1.1" "1 3 5 7" "0.4 0.5 0.5 0.6" "0.4 0.8 0.9 0.8" "2 3 4"
noise "$OUT/cross-espeak-slt-breaths/guide.wav" 0.0005; noise "$OUT/cross-espeak-slt-breaths/dub.wav" 0.001

cross_pair cross-kal-espeak-eq festival "$KAL 1.15" espeak 175 "2 4 6 0" "0.5 0.6 0.4 0.5" "0.3 0.4 0.7 0.3"
n=$(samples "$OUT/cross-kal-espeak-eq/dub.wav")
sox -n -r $RATE -b 16 -c 1 "$WORK/hum.wav" synth "${n}s" sine 50 vol 0.003
sox "$OUT/cross-kal-espeak-eq/dub.wav" "$WORK/eq.wav" highpass 120 equalizer 400 1q -6 equalizer 3000 1q +6
sox -m "$WORK/eq.wav" "$WORK/hum.wav" -b 16 "$OUT/cross-kal-espeak-eq/dub.wav" trim 0 "${n}s"
noise "$OUT/cross-kal-espeak-eq/dub.wav" 0.001; noise "$OUT/cross-kal-espeak-eq/guide.wav" 0.0005

else
cross_pair b-cross-slt-kal festival "$SLT 0.9" festival "$KAL 1.2" "7 6 5 4" "0.5 0.3 0.6 0.4" "0.3 0.6 0.4 0.8"
noise "$OUT/b-cross-slt-kal/guide.wav" 0.001; noise "$OUT/b-cross-slt-kal/dub.wav" 0.0005

cross_pair b-cross-kal-slt-reverb festival "$KAL 1.1" festival "$SLT 1.0" "3 2 1 0" "0.4 0.6 0.5 0.4" "0.6 0.4 0.4 0.7"
reverb "$OUT/b-cross-kal-slt-reverb/guide.wav"; noise "$OUT/b-cross-kal-slt-reverb/guide.wav" 0.001
noise "$OUT/b-cross-kal-slt-reverb/dub.wav" 0.001

cross_pair b-cross-slt-espeak festival "$SLT 1.2" espeak 160 "4 5 6" "0.5 0.5 0.6" "0.4 0.7 0.5" "2 3"
noise "$OUT/b-cross-slt-espeak/guide.wav" 0.0005; noise "$OUT/b-cross-slt-espeak/dub.wav" 0.001

fi

echo "fixtures in $OUT: $(ls "$OUT" | tr '\n' ' ')"
