#pragma once

#include <optional>

#include "radio/dsp/sample_reader.h"
#include "radio/kinds.h"
#include "radio/options.h"

namespace radio {

// orva-decode auto: one channel, every kind's reader listening at once (kinds of the same
// channel width share a front end, kinds of about the same baud a demodulator). While none reads
// frames all of them run; once one does, it alone runs until its frames stop, and then all listen
// again, so a sonde that follows another on the frequency is heard too.
void runAutoPath(dsp::SampleReader& reader, const Options& options, const EmitLine& emit);

}  // namespace radio
