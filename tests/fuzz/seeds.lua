-- Seed inputs for the parser fuzz targets, made fresh: arg[1] is the
-- corpus directory, with one subdirectory per target.
local dir = assert(arg[1], "usage: seeds.lua CORPUS_DIR")
local sounds = dir .. "/soundfile"
os.execute("mkdir -p '" .. sounds .. "'")

-- {file, channels, frames, encoding}
local files = {
  {"mono.wav", 1, 64}, {"stereo_pcm16.wav", 2, 32, "pcm16"}, {"pcm24.wav", 1, 16, "pcm24"},
  {"stereo.flac", 2, 100}, {"mono.aiff", 1, 20}, {"pcm16.aiff", 2, 8, "pcm16"}, {"empty.wav", 1, 0},
}
for _, f in ipairs(files) do
  local data = FloatArray.new(f[2] * f[3])
  for i = 0, #data - 1 do data:set(i, math.sin(i * 0.3) * 0.8) end
  velmora.saveSound(sounds .. "/" .. f[1], data, f[2], 44100, f[4])
end
