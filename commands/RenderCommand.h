// velmora render SONG.mid --instrument INST [--instrument CH=INST ...]
//                -o OUT.wav|- [-T wav|flac|ogg|aiff] [-O float|s16|s24|s32]
//                [-r 48000] [-g 1] [--polyphony 32] [--program CH=BANK:PROG]
//                [--no-dither] [--max-length 24:00:00] [--quiet]
//
// Plays a MIDI file through instruments into a sound file, then lets the
// notes ring out until every voice has ended. A song longer than
// --max-length is refused before anything is written. The output appears
// only once complete: a render that fails or is interrupted (SIGINT,
// SIGTERM) leaves the path as it was.
#ifndef VELMORA_COMMANDS_RENDERCOMMAND_H
#define VELMORA_COMMANDS_RENDERCOMMAND_H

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
