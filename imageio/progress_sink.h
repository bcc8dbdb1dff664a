// How far a codec has got with one picture, told to whoever shows it (the
// command line's bar) or to nobody. Codecs see only this: what is made of
// the figures is not theirs to know.
#pragma once

class ProgressSink {
public:
    // The work is `fraction` done, from 0 to 1; a smaller fraction than one
    // already told is ignored.
    virtual void Reach(double fraction) = 0;

protected:
    ~ProgressSink() = default;
};

// A part of a sink's work, from `from` to `to` of it: each step of a
// conversion (reading, decoding, writing) counts its own work from 0 to 1.
struct ProgressPart {
    ProgressSink* sink = nullptr; // null: nothing is counted
    double from = 0;
    double to = 1;

    void Reach(double fraction) const
    {
        if (sink != nullptr) {
            sink->Reach(from + (to - from) * fraction);
        }
    }
};
