#pragma once

namespace bk
{
// One instrument alive in this process as a host makes it, or its window.
// What the process keeps for its instruments beyond the life of any one of
// them (the background pool's threads, the pictures kept for every window,
// spare pixel memory) is given back when the last of them goes: a host that
// then unloads the instrument's library leaves nothing of it behind (no
// thread runs its code, no memory it took stays), and one that keeps it
// loaded has all that made again for the next instrument. Any thread but the
// audio thread; one made while the last one's going gives back waits for it.
class InstrumentInProcess
{
public:
    InstrumentInProcess();
    ~InstrumentInProcess();

    InstrumentInProcess (const InstrumentInProcess&) = delete;
    InstrumentInProcess& operator= (const InstrumentInProcess&) = delete;

    // How many are alive now.
    static int alive();
};

// What the last one's going does: waits for the background pool's jobs still
// running and ends its threads, then lets every kept picture and the spare
// pixel memory go. Nothing may draw meanwhile.
void giveBackWhatInstrumentsKept();
} // namespace bk
