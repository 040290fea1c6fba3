-- Console capture: what the module prints through the host, since the last
-- take, and nothing the script prints itself.
local t = require("testing")

velmora.takeConsole()
t.eq(velmora.takeConsole(), "", "nothing printed")
local r = StRange.new()
r:isNoteOnFilterEnabled()
print("script output is not console text")
r:isNoteOnFilterEnabled()
local line = "[---] StRange::_isNoteOnFilterEnabled: **DEPRECATED**\n"
t.eq(velmora.takeConsole(), line .. line, "two lines in order")
t.eq(velmora.takeConsole(), "", "taking clears")
r:isNoteOnFilterEnabled()
t.eq(velmora.takeConsole(), line, "only what came after")
