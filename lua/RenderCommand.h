// velmora render SONG.mid --instrument INST [--instrument CH=INST ...]
//                -o OUT.wav [--rate 48000] [--format float|pcm16|pcm24] [--quiet]
//
// Plays a MIDI file through instruments into a sound file, then lets the
// notes ring out until every voice has ended. A MIDI file that cannot be
// read leaves no output file behind.
#ifndef VELMORA_LUA_RENDERCOMMAND_H
#define VELMORA_LUA_RENDERCOMMAND_H

#include <string>
#include <vector>

namespace velmora {

class RenderCommand {
public:
    // args[0] is the program, args[1] "render". Returns the exit status.
    static int run(const std::vector<std::string> &args, const std::string &defaultModulePath);
};

}  // namespace velmora

#endif
