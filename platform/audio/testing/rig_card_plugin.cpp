// An ALSA PCM plugin (alsa-lib's I/O plugin kit) that behaves as a capture card's driver where
// ALSA's own plugins cannot: it overruns and it disappears. Its audio is what a FIFO delivers, in
// whole frames of 32-bit floats; a frame arrives in the card's buffer when its bytes arrive.
//
//   pcm_type.kestrin_rig { lib "<this module>" }
//   pcm.card { type kestrin_rig fifo "<path>" channels 2 rate 48000 }
//
// It overruns as a card does when nobody reads it in time: frames that arrive while the buffer
// is full are lost and the stream stops; the reader sees -EPIPE, with the frames still in the
// buffer counted as waiting (a restart drops them). A test makes that happen by creating the file
// "<fifo>.overrun": the card stops as soon as the next frames arrived, as if the reader were
// late. The FIFO's writer going away unplugs the card.

#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Card {
  snd_pcm_ioplug_t io{};
  int fd = -1;
  std::string overrun_flag;
  std::vector<float> ring;   // buffer_size frames
  snd_pcm_uframes_t hw = 0;  // frames arrived since the last prepare
  std::vector<char> partial;
  bool gone = false;
};

Card* card_of(snd_pcm_ioplug_t* io) {
  return static_cast<Card*>(io->private_data);
}

// Moves what the FIFO holds into the buffer, as much as it has room for: what stays in the FIFO
// has not arrived yet. True when the card is to overrun now.
bool pull(Card& c) {
  const unsigned ch = c.io.channels;
  const std::size_t frame_bytes = ch * sizeof(float);
  const bool forced = ::access(c.overrun_flag.c_str(), F_OK) == 0;
  char buf[4096];
  for (;;) {
    const snd_pcm_uframes_t room = c.io.buffer_size - (c.hw - c.io.appl_ptr);
    const std::size_t want = std::min(sizeof buf, room * frame_bytes - c.partial.size());
    if (want == 0) break;
    const ssize_t n = ::read(c.fd, buf, want);
    if (n == 0) {
      c.gone = true;
      break;
    }
    if (n < 0) break;
    c.partial.insert(c.partial.end(), buf, buf + n);
    std::size_t at = 0;
    for (; at + frame_bytes <= c.partial.size(); at += frame_bytes, ++c.hw)
      std::memcpy(&c.ring[(c.hw % c.io.buffer_size) * ch], c.partial.data() + at, frame_bytes);
    c.partial.erase(c.partial.begin(), c.partial.begin() + static_cast<std::ptrdiff_t>(at));
  }
  // The overrun waits for frames to arrive: they are the ones it loses.
  if (!forced || c.hw == c.io.appl_ptr) return false;
  ::unlink(c.overrun_flag.c_str());
  return true;
}

int start(snd_pcm_ioplug_t*) {
  return 0;
}

int stop(snd_pcm_ioplug_t*) {
  return 0;
}

// A card that is gone cannot start again.
int prepare(snd_pcm_ioplug_t* io) {
  Card& c = *card_of(io);
  if (c.gone) return -ENODEV;
  c.hw = 0;
  return 0;
}

int hw_params(snd_pcm_ioplug_t* io, snd_pcm_hw_params_t*) {
  card_of(io)->ring.assign(io->buffer_size * io->channels, 0.0f);
  return 0;
}

snd_pcm_sframes_t pointer(snd_pcm_ioplug_t* io) {
  Card& c = *card_of(io);
  if (io->state != SND_PCM_STATE_RUNNING) return static_cast<snd_pcm_sframes_t>(c.hw);
  const bool overflow = pull(c);
  if (c.gone) {
    snd_pcm_ioplug_set_state(io, SND_PCM_STATE_DISCONNECTED);
    return -ENODEV;
  }
  if (overflow) {
    // The buffer's frames stay counted as waiting: the reader sees how many the restart drops.
    snd_pcm_ioplug_set_state(io, SND_PCM_STATE_XRUN);
    return static_cast<snd_pcm_sframes_t>(c.hw);
  }
  return static_cast<snd_pcm_sframes_t>(c.hw);
}

snd_pcm_sframes_t transfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas,
                           snd_pcm_uframes_t offset, snd_pcm_uframes_t size) {
  Card& c = *card_of(io);
  const unsigned ch = io->channels;
  for (snd_pcm_uframes_t i = 0; i < size; ++i) {
    const float* frame = &c.ring[((io->appl_ptr + i) % io->buffer_size) * ch];
    for (unsigned k = 0; k < ch; ++k) {
      auto* dst =
          static_cast<char*>(areas[k].addr) + (areas[k].first + areas[k].step * (offset + i)) / 8;
      std::memcpy(dst, &frame[k], sizeof(float));
    }
  }
  return static_cast<snd_pcm_sframes_t>(size);
}

int poll_revents(snd_pcm_ioplug_t* io, struct pollfd* pfd, unsigned int, unsigned short* revents) {
  // A hang-up is news for the reader too: the next pointer finds the card gone.
  *revents = (pfd[0].revents & (POLLIN | POLLHUP)) ? POLLIN : 0;
  (void)io;
  return 0;
}

int close_card(snd_pcm_ioplug_t* io) {
  Card* c = card_of(io);
  if (c->fd >= 0) ::close(c->fd);
  delete c;
  return 0;
}

const snd_pcm_ioplug_callback_t kCallbacks = [] {
  snd_pcm_ioplug_callback_t cb{};
  cb.start = start;
  cb.stop = stop;
  cb.pointer = pointer;
  cb.transfer = transfer;
  cb.close = close_card;
  cb.hw_params = hw_params;
  cb.prepare = prepare;
  cb.poll_revents = poll_revents;
  return cb;
}();

}  // namespace

extern "C" {

SND_PCM_PLUGIN_DEFINE_FUNC(kestrin_rig) {
  (void)root;
  std::string fifo;
  long channels = 2, rate = 48000;
  snd_config_iterator_t i, next;
  snd_config_for_each(i, next, conf) {
    snd_config_t* n = snd_config_iterator_entry(i);
    const char* id = nullptr;
    if (snd_config_get_id(n, &id) < 0) continue;
    if (!std::strcmp(id, "comment") || !std::strcmp(id, "type") || !std::strcmp(id, "hint"))
      continue;
    if (!std::strcmp(id, "fifo")) {
      const char* s = nullptr;
      if (snd_config_get_string(n, &s) < 0) return -EINVAL;
      fifo = s;
    } else if (!std::strcmp(id, "channels")) {
      if (snd_config_get_integer(n, &channels) < 0) return -EINVAL;
    } else if (!std::strcmp(id, "rate")) {
      if (snd_config_get_integer(n, &rate) < 0) return -EINVAL;
    } else {
      return -EINVAL;
    }
  }
  if (fifo.empty() || stream != SND_PCM_STREAM_CAPTURE) return -EINVAL;

  auto* c = new Card;
  c->overrun_flag = fifo + ".overrun";
  c->fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (c->fd < 0) {
    const int err = -errno;
    delete c;
    return err;
  }
  c->io.version = SND_PCM_IOPLUG_VERSION;
  c->io.name = "Kestrin rig card";
  c->io.flags = SND_PCM_IOPLUG_FLAG_BOUNDARY_WA;
  c->io.poll_fd = c->fd;
  c->io.poll_events = POLLIN;
  c->io.mmap_rw = 0;
  c->io.callback = &kCallbacks;
  c->io.private_data = c;
  if (int err = snd_pcm_ioplug_create(&c->io, name, stream, mode); err < 0) {
    ::close(c->fd);
    delete c;
    return err;
  }
  const unsigned access[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
  const unsigned formats[] = {SND_PCM_FORMAT_FLOAT_LE};
  const unsigned bytes = static_cast<unsigned>(channels) * sizeof(float);
  int err = snd_pcm_ioplug_set_param_list(&c->io, SND_PCM_IOPLUG_HW_ACCESS, 1, access);
  if (err >= 0) err = snd_pcm_ioplug_set_param_list(&c->io, SND_PCM_IOPLUG_HW_FORMAT, 1, formats);
  if (err >= 0)
    err = snd_pcm_ioplug_set_param_minmax(&c->io, SND_PCM_IOPLUG_HW_CHANNELS,
                                          static_cast<unsigned>(channels),
                                          static_cast<unsigned>(channels));
  if (err >= 0)
    err = snd_pcm_ioplug_set_param_minmax(&c->io, SND_PCM_IOPLUG_HW_RATE,
                                          static_cast<unsigned>(rate), static_cast<unsigned>(rate));
  if (err >= 0)
    err = snd_pcm_ioplug_set_param_minmax(&c->io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 64 * bytes,
                                          4096 * bytes);
  if (err >= 0) err = snd_pcm_ioplug_set_param_minmax(&c->io, SND_PCM_IOPLUG_HW_PERIODS, 2, 16);
  if (err < 0) {
    snd_pcm_ioplug_delete(&c->io);
    return err;
  }
  *pcmp = c->io.pcm;
  return 0;
}

SND_PCM_PLUGIN_SYMBOL(kestrin_rig);
}
