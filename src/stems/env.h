#pragma once
// What the stem commands run against: the memory probe, the file system, the catalogue and the
// clock. The program uses the system's; tests give fakes.

#include <memory>

#include "lib/stem-engine/backend.h"
#include "lib/stem-engine/download.h"
#include "lib/stem-engine/input.h"
#include "lib/stem-engine/memory.h"
#include "lib/stem-models/catalogue.h"
#include "platform/core/clock.h"
#include "platform/core/fs/fs.h"

namespace kestrin::stems {

struct Env {
  std::shared_ptr<const vantorel_stem_engine::memory::probe> probe;
  std::shared_ptr<fs::Fs> fs;
  std::shared_ptr<const vantorel_stem_models::Catalogue> catalogue;
  std::shared_ptr<Clock> clock;
  // The backend of GGML models; none: the in-process engine.
  std::shared_ptr<const vantorel_stem_engine::PreparedAudioBackend> ggml_backend;
  // The decoders a job reads its source with; none: FFmpeg and libsoxr.
  std::shared_ptr<const vantorel_stem_engine::InputCodecs> codecs;
  vantorel_stem_engine::DownloadOptions download;
};

// The catalogue the program was built with, read on first use. A document that does not read is
// a defect of the build: the first use stops the program.
std::shared_ptr<const vantorel_stem_models::Catalogue> product_catalogue();

// The Linux memory probe, the real file system, the product catalogue and the system clock.
std::shared_ptr<const Env> system_env();

}  // namespace kestrin::stems
