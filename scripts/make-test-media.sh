#!/bin/sh
# Makes the small clips the playback tests use, from ffmpeg's test sources.
# Usage: make-test-media.sh OUTPUT_FOLDER   (clips already there are kept)
# Each clip is written under a name of this run's own and renamed into
# place whole, so two runs at once never write into one file.
set -eu
out=${1:?output folder}
mkdir -p "$out"
make_clip() { # name seconds size extra-args...
    name=$1; secs=$2; size=$3; shift 3
    [ -s "$out/$name" ] && return 0
    ffmpeg -v error -y -f lavfi -i "testsrc2=size=$size:rate=25:duration=$secs" \
        -f lavfi -i "sine=frequency=440:duration=$secs" -shortest \
        -pix_fmt yuv420p "$@" "$out/$name.part.$$" && mv "$out/$name.part.$$" "$out/$name"
}
make_clip clip_a.mp4 6 320x240 -c:v libx264 -preset ultrafast -g 25 -c:a aac -f mp4
make_clip clip_b.mp4 3 320x240 -c:v libx264 -preset ultrafast -g 25 -c:a aac -f mp4
make_clip clip_c.mkv 3 320x240 -c:v libx264 -preset ultrafast -g 25 -c:a aac -f matroska
make_clip long_a.mp4 20 320x240 -c:v libx264 -preset ultrafast -g 25 -c:a aac -f mp4
# One short clip of each other type the window offers to open, with the
# codecs ffmpeg picks for that container (and Windows Media's own for .wmv,
# as ffmpeg writes it); .m4v is the MP4 of Apple's players.
make_clip sample.webm 3 320x240 -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -c:a libopus -f webm
make_clip sample.avi 3 320x240 -c:v mpeg4 -c:a libmp3lame -f avi
make_clip sample.mov 3 320x240 -c:v libx264 -preset ultrafast -g 25 -c:a aac -f mov
make_clip sample.flv 3 320x240 -c:v flv -c:a libmp3lame -f flv
make_clip sample.wmv 3 320x240 -c:v wmv2 -c:a wmav2 -f asf
make_clip sample.m4v 3 320x240 -c:v libx264 -preset ultrafast -g 25 -c:a aac -f ipod
# Sound only, in a container the folder listing takes for a video. The clips
# added here sort after clip_a.mp4, which opening the folder starts with.
[ -s "$out/sound_only.mp4" ] || { ffmpeg -v error -y -f lavfi -i "sine=frequency=440:duration=4" \
    -c:a aac -f mp4 "$out/sound_only.mp4.part.$$" && mv "$out/sound_only.mp4.part.$$" "$out/sound_only.mp4"; }
# The picture tells its own time: a flat grey that steps by 10 (of 219) each
# second, 16 + 10 * second, so a painted frame says which second it belongs to.
[ -s "$out/grey_seconds.mp4" ] || { ffmpeg -v error -y \
    -f lavfi -i "color=c=black:size=160x120:rate=25:duration=20,geq=lum='16+10*floor(T)':cb=128:cr=128" \
    -f lavfi -i "sine=frequency=440:duration=20" -shortest \
    -c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p -c:a aac -f mp4 \
    "$out/grey_seconds.mp4.part.$$" && mv "$out/grey_seconds.mp4.part.$$" "$out/grey_seconds.mp4"; }
# The same grey seconds in files whose frame times are not their places:
# an MP4 whose streams start 10 s late (an empty edit), a Matroska file
# whose timestamps start 10 s in (its header's length counts them from 0),
# a transport stream like a TV recording (its timestamps start at 11.4 s),
# and an MP4 cut at 4 s without re-encoding (an edit list into a long group
# of pictures).
grey_seconds() { # seconds extra-args... output
    secs=$1; shift
    ffmpeg -v error -y -f lavfi -i "color=c=black:size=160x120:rate=25:duration=$secs,geq=lum='16+10*floor(T)':cb=128:cr=128" \
        -f lavfi -i "sine=frequency=440:duration=$secs" -shortest -pix_fmt yuv420p "$@"
}
[ -s "$out/late_start.mp4" ] || { grey_seconds 12 -c:v libx264 -preset ultrafast -g 25 -c:a aac \
    -output_ts_offset 10 -f mp4 "$out/late_start.mp4.part.$$" && mv "$out/late_start.mp4.part.$$" "$out/late_start.mp4"; }
[ -s "$out/late_start.mkv" ] || { grey_seconds 12 -c:v libx264 -preset ultrafast -g 25 -c:a aac \
    -output_ts_offset 10 -f matroska "$out/late_start.mkv.part.$$" && mv "$out/late_start.mkv.part.$$" "$out/late_start.mkv"; }
[ -s "$out/late_start.ts" ] || { grey_seconds 20 -c:v libx264 -preset ultrafast -g 25 -c:a aac \
    -output_ts_offset 10 -f mpegts "$out/late_start.ts.part.$$" && mv "$out/late_start.ts.part.$$" "$out/late_start.ts"; }
[ -s "$out/cut_edit.mp4" ] || { grey_seconds 20 -c:v libx264 -preset ultrafast -g 250 -c:a aac \
    -f mp4 "$out/cut_edit.whole.$$" \
    && ffmpeg -v error -y -ss 4 -i "$out/cut_edit.whole.$$" -c copy -f mp4 "$out/cut_edit.mp4.part.$$" \
    && rm -f "$out/cut_edit.whole.$$" && mv "$out/cut_edit.mp4.part.$$" "$out/cut_edit.mp4"; }
# Grey seconds in the files whose length or time the back end gets wrong
# by itself. A fragmented MP4 as screen recorders and downloads of streams
# write it: an empty index up front, a fragment from each key frame (5 s
# apart), and an index of the fragments at the end whose last entry says
# where the last fragment starts (10 s), not where the file ends (12 s).
# Transport streams as ffmpeg writes them, whose clock reads 0.7 s (and
# more, with reordered frames) ahead of the first picture: H.264 from
# 1.4 s, and MPEG-2 from 601.4 s.
[ -s "$out/fragmented.mp4" ] || { grey_seconds 12 -c:v libx264 -preset ultrafast -g 125 -c:a aac \
    -movflags frag_keyframe+empty_moov -f mp4 "$out/fragmented.mp4.part.$$" \
    && mv "$out/fragmented.mp4.part.$$" "$out/fragmented.mp4"; }
# A fragmented MP4 as recorders write it, a fragment every second wherever
# the group of pictures stands (key frames 10 s apart, at 0, 10.023 and
# 20.023 s): most fragments begin in the middle of a group. Beside it one
# whose fragments begin at key frames (5 s apart). And a fragmented MP4 cut
# off in its last fragment, as a crash or a full disk leaves a recording:
# fragments from key frames 4 s apart, cut in the first picture of the
# fragment from 12.023 s, whose table still runs to 15 s; its data ends
# where the fragment before ends, at 12.023 s.
[ -s "$out/fragments_mid_gop.mp4" ] || { grey_seconds 24 -c:v libx264 -preset ultrafast -g 250 -c:a aac \
    -movflags empty_moov -frag_duration 1000000 -f mp4 "$out/fragments_mid_gop.mp4.part.$$" \
    && mv "$out/fragments_mid_gop.mp4.part.$$" "$out/fragments_mid_gop.mp4"; }
[ -s "$out/fragments_at_keys.mp4" ] || { grey_seconds 24 -c:v libx264 -preset ultrafast -g 125 -c:a aac \
    -movflags frag_keyframe+empty_moov -f mp4 "$out/fragments_at_keys.mp4.part.$$" \
    && mv "$out/fragments_at_keys.mp4.part.$$" "$out/fragments_at_keys.mp4"; }
[ -s "$out/fragmented_cut.mp4" ] || { grey_seconds 15 -c:v libx264 -preset ultrafast -g 100 -c:a aac \
    -movflags frag_keyframe+empty_moov -f mp4 "$out/fragmented_cut.whole.$$" \
    && end=$(ffprobe -v error -select_streams v -show_entries packet=pts_time,pos,size -of compact=p=0 \
        "$out/fragmented_cut.whole.$$" | awk -F'|' '{ for (i = 1; i <= NF; ++i) { split($i, f, "="); v[f[1]] = f[2] }
            if (v["pts_time"] >= 12 && !end) end = v["pos"] + int(v["size"] / 2) } END { print end }') \
    && head -c "$end" "$out/fragmented_cut.whole.$$" > "$out/fragmented_cut.mp4.part.$$" \
    && rm -f "$out/fragmented_cut.whole.$$" && mv "$out/fragmented_cut.mp4.part.$$" "$out/fragmented_cut.mp4"; }
[ -s "$out/grey_seconds.ts" ] || { grey_seconds 12 -c:v libx264 -preset ultrafast -g 25 -c:a aac \
    -f mpegts "$out/grey_seconds.ts.part.$$" && mv "$out/grey_seconds.ts.part.$$" "$out/grey_seconds.ts"; }
[ -s "$out/late_mpeg2.ts" ] || { grey_seconds 12 -c:v mpeg2video -g 12 -bf 2 -c:a mp2 -output_ts_offset 600 \
    -f mpegts "$out/late_mpeg2.ts.part.$$" && mv "$out/late_mpeg2.ts.part.$$" "$out/late_mpeg2.ts"; }
# A transport stream cut off at 70% of its bytes, as a recording stopped by
# a full disk or a broken download leaves it: 20 grey seconds, of which its
# last packet (cut in the middle) ends 14 s in, its sound a little before.
[ -s "$out/cut_short.ts" ] || { grey_seconds 20 -c:v libx264 -preset ultrafast -g 25 -c:a aac \
    -f mpegts "$out/cut_short.whole.$$" \
    && head -c $(( $(wc -c < "$out/cut_short.whole.$$") * 7 / 10 )) "$out/cut_short.whole.$$" > "$out/cut_short.ts.part.$$" \
    && rm -f "$out/cut_short.whole.$$" && mv "$out/cut_short.ts.part.$$" "$out/cut_short.ts"; }
# Grey seconds in Windows Media's own codecs, as ffmpeg writes them.
[ -s "$out/grey_seconds.wmv" ] || { grey_seconds 20 -c:v wmv2 -c:a wmav2 \
    -f asf "$out/grey_seconds.wmv.part.$$" && mv "$out/grey_seconds.wmv.part.$$" "$out/grey_seconds.wmv"; }
# The same grey seconds in Matroska and WebM written to a pipe, as a
# recording cut off by a crash or a browser's recorder leaves them: no cues,
# and clusters cut every second, most of them in the middle of a group of
# pictures and starting with a sound block. Key frames lie 5 s (H.264) and
# 10 s (VP8) apart. One Matroska file's timestamps start 10 s in, as a
# recording of a broadcast keeps them. Beside them the Matroska file written
# where its end could be revisited, with its cues.
[ -s "$out/no_cues.mkv" ] || { grey_seconds 24 -c:v libx264 -preset ultrafast -g 125 -c:a aac -f matroska - \
    > "$out/no_cues.mkv.part.$$" && mv "$out/no_cues.mkv.part.$$" "$out/no_cues.mkv"; }
[ -s "$out/no_cues_late.mkv" ] || { grey_seconds 24 -c:v libx264 -preset ultrafast -g 125 -c:a aac \
    -output_ts_offset 10 -f matroska - > "$out/no_cues_late.mkv.part.$$" \
    && mv "$out/no_cues_late.mkv.part.$$" "$out/no_cues_late.mkv"; }
[ -s "$out/no_cues.webm" ] || { grey_seconds 24 -c:v libvpx -deadline realtime -cpu-used 8 -g 250 -c:a libopus \
    -f webm -live 1 - > "$out/no_cues.webm.part.$$" && mv "$out/no_cues.webm.part.$$" "$out/no_cues.webm"; }
[ -s "$out/with_cues.mkv" ] || { grey_seconds 24 -c:v libx264 -preset ultrafast -g 125 -c:a aac \
    -f matroska "$out/with_cues.mkv.part.$$" && mv "$out/with_cues.mkv.part.$$" "$out/with_cues.mkv"; }
# Twelve grey seconds in Matroska files whose headers do not give their
# lengths: a WebM as a browser's recorder writes it (to a pipe: no length,
# no cues), and a Matroska file cut short, as a download or a copy that
# stopped leaves it: its header says 20 s, its data stops in the first
# block of the 12th second.
[ -s "$out/live.webm" ] || { grey_seconds 12 -c:v libvpx -deadline realtime -cpu-used 8 -g 50 -c:a libopus \
    -f webm -live 1 - > "$out/live.webm.part.$$" && mv "$out/live.webm.part.$$" "$out/live.webm"; }
# A WebM recording whose sound runs on 6 s past its last picture (12 grey
# seconds of picture, 18 of sound), written to a pipe: no length in its header.
[ -s "$out/sound_longer.webm" ] || { ffmpeg -v error -y \
    -f lavfi -i "color=c=black:size=160x120:rate=25:duration=12,geq=lum='16+10*floor(T)':cb=128:cr=128" \
    -f lavfi -i "sine=frequency=440:duration=18" -pix_fmt yuv420p -c:v libvpx -deadline realtime -cpu-used 8 -g 50 \
    -c:a libopus -f webm -live 1 - > "$out/sound_longer.webm.part.$$" \
    && mv "$out/sound_longer.webm.part.$$" "$out/sound_longer.webm"; }
[ -s "$out/cut_short.mkv" ] || { grey_seconds 20 -c:v libx264 -preset ultrafast -g 25 -c:a aac \
    -f matroska "$out/cut_short.whole.$$" \
    && at=$(ffprobe -v error -show_entries packet=pts_time,pos -of csv=p=0 "$out/cut_short.whole.$$" \
        | awk -F, '$1 >= 12 { print $2; exit }') \
    && head -c "$((at + 1))" "$out/cut_short.whole.$$" > "$out/cut_short.mkv.part.$$" \
    && rm -f "$out/cut_short.whole.$$" && mv "$out/cut_short.mkv.part.$$" "$out/cut_short.mkv"; }
# Anamorphic: 180x144 pixels, each 64:45 as wide as tall (as DVD and
# broadcast video stores 16:9), so it is watched at 256x144. A flat colour,
# so the painted picture's edges are plain to measure.
[ -s "$out/wide_pixels.mp4" ] || { ffmpeg -v error -y -f lavfi -i "color=c=white:size=180x144:rate=25:duration=3" \
    -f lavfi -i "sine=frequency=440:duration=3" -shortest -vf setsar=64/45 -pix_fmt yuv420p \
    -c:v libx264 -preset ultrafast -g 25 -c:a aac -f mp4 "$out/wide_pixels.mp4.part.$$" \
    && mv "$out/wide_pixels.mp4.part.$$" "$out/wide_pixels.mp4"; }
# The same, its container saying the picture is turned a quarter (as a phone
# held upright records): watched at 144x256.
[ -s "$out/wide_pixels_turned.mp4" ] || { ffmpeg -v error -y -i "$out/wide_pixels.mp4" -c copy \
    -metadata:s:v rotate=90 -f mp4 "$out/wide_pixels_turned.mp4.part.$$" \
    && mv "$out/wide_pixels_turned.mp4.part.$$" "$out/wide_pixels_turned.mp4"; }
# A Matroska file whose header (a long tag) fills its first 6 KB: damaging
# what follows leaves the header whole. And a picture in a codec the tests
# rank out of the back end's decoders, for a file whose codec is missing.
[ -s "$out/tagged.mkv" ] || { ffmpeg -v error -y -f lavfi -i "testsrc2=size=320x240:rate=25:duration=3" \
    -f lavfi -i "sine=frequency=440:duration=3" -shortest -pix_fmt yuv420p \
    -c:v libx264 -preset ultrafast -g 25 -c:a aac -metadata comment="$(printf '%5200s' '' | tr ' ' x)" \
    -f matroska "$out/tagged.mkv.part.$$" && mv "$out/tagged.mkv.part.$$" "$out/tagged.mkv"; }
[ -s "$out/mpeg4_only.mkv" ] || { ffmpeg -v error -y -f lavfi -i "testsrc2=size=320x240:rate=25:duration=3" \
    -pix_fmt yuv420p -c:v mpeg4 -f matroska "$out/mpeg4_only.mkv.part.$$" \
    && mv "$out/mpeg4_only.mkv.part.$$" "$out/mpeg4_only.mkv"; }
# Flat colours, clearly apart: a frame painted tells which file it is of.
for colour in red lime blue; do
    [ -s "$out/flat_$colour.mp4" ] || { ffmpeg -v error -y \
        -f lavfi -i "color=c=$colour:size=160x120:rate=25:duration=2" \
        -f lavfi -i "sine=frequency=440:duration=2" -shortest \
        -c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p -c:a aac -f mp4 \
        "$out/flat_$colour.mp4.part.$$" && mv "$out/flat_$colour.mp4.part.$$" "$out/flat_$colour.mp4"; }
done
# Key frames 10 s apart, as many encodes and recordings have them: a seek
# decodes for as long as the frames from the key frame before its place take,
# so quick seeks come faster than the back end makes them.
[ -s "$out/long_gop.mp4" ] || { ffmpeg -v error -y -f lavfi -i "testsrc2=size=640x360:rate=25:duration=60" \
    -f lavfi -i "sine=frequency=440:duration=60" -shortest -pix_fmt yuv420p \
    -c:v libx264 -preset ultrafast -x264-params keyint=250:min-keyint=250:scenecut=0 -c:a aac -f mp4 \
    "$out/long_gop.mp4.part.$$" && mv "$out/long_gop.mp4.part.$$" "$out/long_gop.mp4"; }
# A steady tone for 30 s in each kind of file the window opens, each with
# the codecs its kind usually carries: what reaches a sound server says
# whether its sound plays.
make_clip tone.mp4 30 160x120 -c:v libx264 -preset ultrafast -g 25 -c:a aac -f mp4
make_clip tone.m4v 30 160x120 -c:v libx264 -preset ultrafast -g 25 -c:a aac -f ipod
make_clip tone.mov 30 160x120 -c:v libx264 -preset ultrafast -g 25 -c:a aac -f mov
make_clip tone.mkv 30 160x120 -c:v libx264 -preset ultrafast -g 25 -c:a aac -f matroska
make_clip tone.webm 30 160x120 -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -g 25 -c:a libopus -f webm
make_clip tone.avi 30 160x120 -c:v mpeg4 -g 25 -c:a libmp3lame -f avi
make_clip tone.flv 30 160x120 -c:v flv -g 25 -c:a libmp3lame -f flv
make_clip tone.wmv 30 160x120 -c:v wmv2 -g 25 -c:a wmav2 -f asf
make_clip tone.ts 30 160x120 -c:v libx264 -preset ultrafast -g 25 -c:a aac -f mpegts
