-- Seed inputs for the parser fuzz targets, made fresh: arg[1] is the
-- corpus directory, with one subdirectory per target.
local dir = assert(arg[1], "usage: seeds.lua CORPUS_DIR")
local function folder(name)
  local path = dir .. "/" .. name
  os.execute("mkdir -p '" .. path .. "'")
  return path
end
local function write(path, bytes)
  local f = assert(io.open(path, "wb"))
  f:write(bytes)
  f:close()
end

-- Sound files: {file, channels, frames, encoding}
local sounds = folder("soundfile")
local files = {
  {"mono.wav", 1, 64}, {"stereo_pcm16.wav", 2, 32, "pcm16"}, {"pcm24.wav", 1, 16, "pcm24"},
  {"stereo.flac", 2, 100}, {"mono.aiff", 1, 20}, {"pcm16.aiff", 2, 8, "pcm16"}, {"empty.wav", 1, 0},
}
for _, f in ipairs(files) do
  local data = FloatArray.new(f[2] * f[3])
  for i = 0, #data - 1 do data:set(i, math.sin(i * 0.3) * 0.8) end
  velmora.saveSound(sounds .. "/" .. f[1], data, f[2], 44100, f[4])
end

-- SFZ text: headers, opcodes the engine maps, defines, comments.
local sfz = folder("sfz")
write(sfz .. "/layers.sfz", [[
#define $KEY 60
<control> default_path=samples/
<global> ampeg_release=0.3 // the tail
<group> lovel=1 hivel=90 xfin_lovel=1 xfin_hivel=40 group=1 off_by=2
<region> sample=piano.wav lokey=c3 hikey=c5 pitch_keycenter=$KEY tune=-20 pitch_keytrack=50
  offset=10 end=2000 loop_mode=loop_continuous loop_start=100 loop_end=1099
<region> sample=hat.wav key=42 loop_mode=one_shot /* a block
  comment */ amplfo_freq=3 amplfo_depth=2 pitchlfo_freq=5 pitchlfo_depth=30
]])
-- Defines that nest (a longer name's value holds shorter ones) and a choke
-- chain; includes the reader must refuse without reading (a device, a
-- folder).
write(sfz .. "/nested.sfz", [[
#define $N 6
#define $KEY $N$N
#define $SAMPLE samples/$KEY.wav
<region> sample=$SAMPLE key=$KEY group=1 off_by=2
<region> sample=$SAMPLE key=$N group=2 off_by=3
<region> sample=$SAMPLE key=61 group=3 off_by=1
]])
write(sfz .. "/refused.sfz", "#include \"/dev/zero\"\n#include \"/\"\n<region> sample=s.wav\n")
write(sfz .. "/plain.sfz", "<region> sample=s.wav transpose=12 volume=-3 pan=30 amp_veltrack=50 " ..
  "ampeg_attack=0.01 ampeg_hold=0.02 ampeg_decay=0.1 ampeg_sustain=40 xfout_lokey=70 xfout_hikey=80 " ..
  "polyphony=2 cutoff=100\n")

-- Standard MIDI files: format 1 with a tempo track, format 0 with running status.
local function be32(n) return string.pack(">I4", n) end
local function track(events) return "MTrk" .. be32(#events) .. events end
local tempo = "\0\255\81\3\7\161\32" .. "\0\255\88\4\4\2\24\8" .. "\0\255\47\0"
local notes = "\0\192\5" .. "\0\144\60\100" .. "\96\60\0" .. "\0\176\7\100" .. "\0\224\0\64" ..
  "\129\0\144\64\80" .. "\96\128\64\64" .. "\0\255\47\0"
local midi = folder("midi")
write(midi .. "/two_tracks.mid", "MThd" .. be32(6) .. string.pack(">I2I2I2", 1, 2, 96) .. track(tempo) .. track(notes))
write(midi .. "/one_track.mid", "MThd" .. be32(6) .. string.pack(">I2I2I2", 0, 1, 480) .. track(notes))

-- A SoundFont 2 file with one preset, one instrument and one looped sample.
local function chunk(id, data) return id .. string.pack("<I4", #data) .. data .. (#data % 2 == 1 and "\0" or "") end
local function list(kind, ...) return chunk("LIST", kind .. table.concat({...})) end
local function name20(s) return s .. string.rep("\0", 20 - #s) end
local frames = 200
local pcm = {}
for i = 1, frames do pcm[i] = string.pack("<i2", math.floor(math.sin(i * 0.2) * 12000)) end
local body = "sfbk" ..
  list("INFO", chunk("ifil", string.pack("<I2I2", 2, 1)), chunk("isng", "EMU8000\0"), chunk("INAM", "seed\0\0")) ..
  list("sdta", chunk("smpl", table.concat(pcm) .. string.rep("\0", 92))) ..
  list("pdta",
    chunk("phdr", name20("Seed") .. string.pack("<I2I2I2I4I4I4", 0, 0, 0, 0, 0, 0) ..
                  name20("EOP") .. string.pack("<I2I2I2I4I4I4", 0, 0, 1, 0, 0, 0)),
    chunk("pbag", string.pack("<I2I2I2I2", 0, 0, 1, 0)),
    chunk("pmod", string.rep("\0", 10)),
    chunk("pgen", string.pack("<I2I2I2I2", 41, 0, 0, 0)),
    chunk("inst", name20("SeedInst") .. string.pack("<I2", 0) .. name20("EOI") .. string.pack("<I2", 1)),
    chunk("ibag", string.pack("<I2I2I2I2", 0, 0, 3, 0)),
    chunk("imod", string.rep("\0", 10)),
    chunk("igen", string.pack("<I2BBI2I2I2I2I2I2", 43, 0, 127, 54, 1, 53, 0, 0, 0)),
    chunk("shdr", name20("SeedSample") .. string.pack("<I4I4I4I4I4BbI2I2", 0, frames, 8, frames - 8, 22050, 60, 0, 0, 1) ..
                  name20("EOS") .. string.pack("<I4I4I4I4I4BbI2I2", 0, 0, 0, 0, 0, 0, 0, 0, 0)))
local sf2 = folder("sf2")
write(sf2 .. "/one_preset.sf2", "RIFF" .. string.pack("<I4", #body) .. body)
assert(#velmora.sf2Presets(sf2 .. "/one_preset.sf2") == 1, "the SoundFont seed reads back")

-- A stereo pair (left and right halves of the same pool stretch, linked,
-- panned hard apart) under two preset zones over one instrument: the
-- pairing and the preset zones times instrument zones.
local half = frames / 2
body = "sfbk" ..
  list("INFO", chunk("ifil", string.pack("<I2I2", 2, 1))) ..
  list("sdta", chunk("smpl", table.concat(pcm) .. string.rep("\0", 92))) ..
  list("pdta",
    chunk("phdr", name20("Pair") .. string.pack("<I2I2I2I4I4I4", 1, 0, 0, 0, 0, 0) ..
                  name20("EOP") .. string.pack("<I2I2I2I4I4I4", 0, 0, 2, 0, 0, 0)),
    chunk("pbag", string.pack("<I2I2I2I2I2I2", 0, 0, 2, 0, 4, 0)),
    chunk("pmod", string.rep("\0", 10)),
    chunk("pgen", string.pack("<I2BBI2I2I2BBI2I2I2I2", 43, 0, 63, 41, 0, 43, 64, 127, 41, 0, 0, 0)),
    chunk("inst", name20("PairInst") .. string.pack("<I2", 0) .. name20("EOI") .. string.pack("<I2", 2)),
    chunk("ibag", string.pack("<I2I2I2I2I2I2", 0, 0, 2, 0, 4, 0)),
    chunk("imod", string.rep("\0", 10)),
    chunk("igen", string.pack("<I2i2I2I2I2i2I2I2I2I2", 17, -500, 53, 0, 17, 500, 53, 1, 0, 0)),
    chunk("shdr", name20("Left") .. string.pack("<I4I4I4I4I4BbI2I2", 0, half, 8, half - 8, 22050, 60, 0, 1, 4) ..
                  name20("Right") .. string.pack("<I4I4I4I4I4BbI2I2", half, frames, half + 8, frames - 8, 22050, 60, 0, 0, 2) ..
                  name20("EOS") .. string.pack("<I4I4I4I4I4BbI2I2", 0, 0, 0, 0, 0, 0, 0, 0, 0)))
write(sf2 .. "/stereo_pair.sf2", "RIFF" .. string.pack("<I4", #body) .. body)
local pair = velmora.loadSf2(sf2 .. "/stereo_pair.sf2", {bank = 0, program = 1, quiet = true})
assert(pair:getNumSamples() == 2, "the stereo seed reads back as one stereo zone per preset zone")
pair:delete()
