#!/bin/sh
# signal_writer.sh SIGNAL DIR COMMAND...: runs COMMAND -e CODE DIR, a script
# that opens DIR/take.wav, writes to it and has SIGNAL sent to itself (from
# the background: system() ignores SIGINT while it waits); then prints how
# the command ended and what DIR holds.
sig=$1
dir=$2
shift 2
rm -rf "$dir" && mkdir -p "$dir" || exit 1
printf 'old' > "$dir/take.wav"
"$@" -e "local w = velmora.openSound(arg[1] .. '/take.wav', {summary = false, progress = false})
w:write(FloatArray.new(20000))
os.execute('(sleep 0.1; kill -$sig \$PPID) &')
local start = os.time()
while os.time() - start < 10 do end
w:close()
print('not ended by the signal')" "$dir" 2>&1
echo "status $?; left: $(ls -A "$dir"); take.wav holds: $(cat "$dir/take.wav")"
