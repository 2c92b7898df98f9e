// Shared body of the module loader fuzzers: load arbitrary bytes with one
// loader, read cells around the song's edges, then play a bounded number of
// ticks from the start and from the song's last order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "audio/module_player.h"

namespace module_fuzz {

inline MusicPlayerState& fuzzState()
{
    static MusicPlayerState* state = [] {
        auto* s = new MusicPlayerState();
        allocateModuleBuffers(*s);
        return s;
    }();
    return *state;
}

inline void readCells(const ModuleSong& song)
{
    volatile int sum = 0;
    for (int order = -1; order <= song.songLength; order++)
        for (int ch = -1; ch <= 32; ch += 11)
            for (int row = -1; row < 300; row += 37)
                if (const PatternCell* c = moduleSongCell(&song, order, ch, row)) sum = sum + c->note + c->param;
}

template <typename Loader>
int run(const uint8_t* data, size_t size, Loader load)
{
    auto song = std::make_unique<ModuleSong>();
    load(data, size, song.get());
    readCells(*song);
    MusicPlayerState& st = fuzzState();
    startModuleSong(st, song.get());
    for (int block = 0; block < 3; block++) mixMusicStep(st, 3528);
    st.orderIndex = song->songLength > 0 ? song->songLength - 1 : 0;
    st.row = size > 0 ? data[size - 1] : 0;
    mixMusicStep(st, 3528);
    startModuleSong(st, nullptr);
    return 0;
}

}  // namespace module_fuzz
