/*
 * Encodes a generated signal into an audio file through FFmpeg, builds WAV headers by hand, and
 * serves a WAV through a pipe that runs dry without ending. The encoding carries one error code
 * from step to step, so a failure skips the remaining work but still reaches the cleanup. The pipe
 * object owns both ends until its reader is opened, which takes the read end away. It keeps the
 * write end until it is destroyed, so the reader waits for more bytes instead of seeing the end of
 * the file.
 */
#include "lib/stem-engine/tests/encoded_audio.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <thread>
#include <utility>

#include <fmt/format.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

namespace vantorel_stem_engine::testing {

namespace {

// Planar formats keep one plane per channel, so the index is the frame alone. Packed formats share
// plane 0: channel 1 of frame 3 in stereo is at 3 * 2 + 1 = 7. Values must lie in -1..1, as
// nothing here clamps them, and formats outside the switch are left unwritten.
void put_sample(AVFrame& f, int channels, int ch, int i, float v) {
  const auto fmt = static_cast<AVSampleFormat>(f.format);
  const bool planar = av_sample_fmt_is_planar(fmt);
  const int at = planar ? i : i * channels + ch;
  std::uint8_t* d = f.extended_data[planar ? ch : 0];
  // Reducing the format to its packed form lets one case serve both layouts of a sample type.
  switch (av_get_packed_sample_fmt(fmt)) {
    case AV_SAMPLE_FMT_S16:
      reinterpret_cast<std::int16_t*>(d)[at] = static_cast<std::int16_t>(v * 32767.0f);
      break;
    case AV_SAMPLE_FMT_S32:
      // The factor is a double on purpose: as a float it would round up to 2147483648, and a
      // sample of 1.0 would no longer fit.
      reinterpret_cast<std::int32_t*>(d)[at] = static_cast<std::int32_t>(v * 2147483647.0);
      break;
    case AV_SAMPLE_FMT_FLT:
      reinterpret_cast<float*>(d)[at] = v;
      break;
    case AV_SAMPLE_FMT_DBL:
      reinterpret_cast<double*>(d)[at] = v;
      break;
    default:
      break;
  }
}

}  // namespace

bool has_encoder(const std::string& name) {
  return avcodec_find_encoder_by_name(name.c_str()) != nullptr;
}

std::string encode_audio(const std::filesystem::path& path, const EncodeSpec& spec) {
  const AVCodec* codec = avcodec_find_encoder_by_name(spec.encoder.c_str());
  if (!codec) return "no encoder " + spec.encoder;
  AVFormatContext* oc = nullptr;
  if (avformat_alloc_output_context2(&oc, nullptr, spec.muxer.c_str(), path.c_str()) < 0) {
    return "no muxer " + spec.muxer;
  }
  std::string error;
  AVCodecContext* enc = avcodec_alloc_context3(codec);
  AVFrame* frame = av_frame_alloc();
  AVPacket* pkt = av_packet_alloc();
  AVStream* st = avformat_new_stream(oc, nullptr);
  enc->sample_rate = spec.rate;
  av_channel_layout_default(&enc->ch_layout, spec.channels);
  // Takes the first format the encoder lists, which is why put_sample handles several of them.
  enc->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
  enc->bit_rate = 192000;
  enc->time_base = AVRational{1, spec.rate};
  // Some containers store the codec's headers once for the whole file. The encoder has to know
  // this before it is opened.
  if (oc->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  int err = avcodec_open2(enc, codec, nullptr);
  if (err >= 0) err = avcodec_parameters_from_context(st->codecpar, enc);
  st->time_base = enc->time_base;
  if (err >= 0) err = avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE);
  if (err >= 0) err = avformat_write_header(oc, nullptr);
  // Sends one frame, or null to flush, and writes the packets that are ready. EAGAIN (wants more
  // input) and EOF (fully flushed) both end the loop as success.
  const auto drain = [&](AVFrame* f) {
    int e = avcodec_send_frame(enc, f);
    while (e >= 0) {
      e = avcodec_receive_packet(enc, pkt);
      if (e == AVERROR(EAGAIN) || e == AVERROR_EOF) return 0;
      if (e < 0) return e;
      // Writing the header may change the stream's time base, so timestamps are converted from the
      // encoder's.
      av_packet_rescale_ts(pkt, enc->time_base, st->time_base);
      pkt->stream_index = st->index;
      e = av_interleaved_write_frame(oc, pkt);
    }
    return e;
  };
  // Encoders that accept frames of any length report 0 here, and 1024 is then used as the chunk.
  const int frame_size = enc->frame_size > 0 ? enc->frame_size : 1024;
  std::uint64_t done = 0;
  while (err >= 0 && done < spec.frames) {
    const int n = static_cast<int>(std::min<std::uint64_t>(frame_size, spec.frames - done));
    // Settles the length of a short last frame. With a frame size of 1152 and 1000 samples left,
    // an encoder that can't take a short frame gets 1152, the last 152 of them silent; otherwise
    // it gets 1000.
    frame->nb_samples =
        (enc->frame_size > 0 && !(codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE))
            ? (n == frame_size || (codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME)
                   ? n
                   : frame_size)
            : n;
    frame->format = enc->sample_fmt;
    frame->sample_rate = spec.rate;
    av_channel_layout_copy(&frame->ch_layout, &enc->ch_layout);
    err = av_frame_get_buffer(frame, 0);
    if (err < 0) break;
    for (int i = 0; i < frame->nb_samples; ++i) {
      for (int c = 0; c < spec.channels; ++c) {
        const float v = (i < n && spec.signal) ? spec.signal(c, done + i) : 0.0f;
        put_sample(*frame, spec.channels, c, i, v);
      }
    }
    // The time base is 1/rate, so the timestamp is simply the number of samples already sent.
    frame->pts = static_cast<std::int64_t>(done);
    err = drain(frame);
    // Also resets the format, rate and layout, so these are set anew for each frame.
    av_frame_unref(frame);
    done += n;
  }
  // Delayed packets must be written before the trailer closes the file.
  if (err >= 0) err = drain(nullptr);
  if (err >= 0) err = av_write_trailer(oc);
  if (err < 0) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, buf, sizeof buf);
    error = fmt::format("encoding {} failed: {}", path.string(), buf);
  }
  if (oc->pb) avio_closep(&oc->pb);
  avformat_free_context(oc);
  avcodec_free_context(&enc);
  av_frame_free(&frame);
  av_packet_free(&pkt);
  return error;
}

// Fields are little-endian. The RIFF size leaves out its own first 8 bytes, hence 44 - 8 = 36 plus
// the data. For 44100 Hz stereo a block is 4 bytes and the byte rate 176400.
std::string wav_header(std::uint32_t rate, int channels, std::uint32_t data_bytes) {
  std::string h(44, '\0');
  const auto put = [&](std::size_t at, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) h[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
  };
  const auto block = static_cast<std::uint32_t>(channels * 2);
  std::memcpy(h.data(), "RIFF", 4);
  put(4, data_bytes + 36, 4);
  std::memcpy(h.data() + 8, "WAVEfmt ", 8);
  put(16, 16, 4);
  put(20, 1, 2);
  put(22, static_cast<std::uint32_t>(channels), 2);
  put(24, rate, 4);
  put(28, rate * block, 4);
  put(32, block, 2);
  put(34, 16, 2);
  std::memcpy(h.data() + 36, "data", 4);
  put(40, data_bytes, 4);
  return h;
}

StalledWav::StalledWav() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  read_ = fds[0];
  write_ = fds[1];
  // Declares 441000 frames but carries 4410. With the header that makes 17684 bytes, which fit in
  // a default Linux pipe, so the write finishes although nobody is reading yet.
  const std::string wav = wav_header(44100, 2, 441000 * 4) + std::string(4410 * 4, '\0');
  if (::write(write_, wav.data(), wav.size()) != static_cast<ssize_t>(wav.size())) {
    throw std::runtime_error("the pipe took less than the whole WAV");
  }
}

StalledWav::~StalledWav() {
  ::close(write_);
  // The read end is -1 once a source has taken it, and must not be closed a second time.
  if (read_ >= 0) ::close(read_);
}

InputCodecs StalledWav::codecs() {
  InputCodecs c = system_codecs();
  // The lambda refers to this object, so the object must outlive the codecs. There is one read end
  // to give, so only the first open gets the pipe.
  c.open = [this](const std::filesystem::path&, const std::atomic<bool>& cancel) {
    const int fd = std::exchange(read_, -1);  // taken over by the source
    return open_audio_descriptor(fd, ".wav", cancel);
  };
  return c;
}

void StalledWav::wait_drained() const {
  // The reader owns the descriptor by now; its bytes in the pipe are counted through ours.
  for (int queued = 1; queued > 0;) {
    if (::ioctl(write_, FIONREAD, &queued) != 0) throw std::runtime_error("FIONREAD failed");
    std::this_thread::yield();
  }
}

}  // namespace vantorel_stem_engine::testing
