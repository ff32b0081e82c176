/*
 * Separates one two-channel segment into four or six sources with two parallel branches, one on
 * the spectrogram and one on the waveform. Each branch normalises its input, runs four encoders,
 * meets the other in the transformer and runs four decoders that take the encoder outputs in
 * reverse order. The spectrogram result goes through the inverse transform and is added to the
 * waveform result to give each target. Intermediate tensors live in the caller's `buf` and `sb`,
 * which are overwritten as the pass proceeds, so one set of buffers serves one call at a time.
 */
#include <sstream>

#include "inference/net/impl.h"

namespace stemnet::STEMNET_NS {

namespace {

using Eigen::Index;

// Mirror padding that repeats the edge sample: dst column left - 1 - i = src column i.
void reflect_padding(matrix& dst, const matrix& src, int left, int right) {
  // dst must already have left + n + right columns, and neither pad may exceed n. With columns a b
  // c and left = right = 2 the result is b a a b c c b.
  const Index n = src.cols();
  dst.middleCols(left, n) = src.leftCols(n).topRows(2);
  for (int i = 0; i < left; ++i) dst.col(left - 1 - i) = src.col(i).head(2);
  for (int i = 0; i < right; ++i) dst.col(n + left + i) = src.col(n - 1 - i).head(2);
}

struct norm_stats {
  float mean;
  float sd;
};

// Sample standard deviation (divisor N - 1); the data are scaled by 1 / (1e-5 + sd).
norm_stats normalise(float* p, i64 n) {
  // The zero epsilon affects only the r field, which is not used here. For a constant set sd is 0,
  // and the 1e-5 below keeps the scale finite, so the values become 0.
  const moments s = set_moments(p, n, 0.f);
  const float mean = s.mean;
  const float sd = std::sqrt(s.var);
  const simd::vf m = simd::set1(mean), inv = simd::set1(1.f / (1e-5f + sd));
  simd::map_inplace(p, n, [&](simd::vf v) { return simd::mul(simd::sub(v, m), inv); });
  return {mean, sd};
}

// 1x1 channel resampler of `len` channel-major columns into out (1, cout, len).
void resample(scratch_arena& ar, const tensor3& w, const tensor1& b, const float* in, i64 len,
              int cin, tensor3& out) {
  const int cout = static_cast<int>(w.dimension(0));
  out.resize(1, cout, len);
  // The columns run along the kernel's height axis with width 1.
  conv_fwd(ar, in, static_cast<int>(len), 1, {cin, cout, 1, 1, 1, 1, 0, 0, 1, 1}, w.data(),
           b.data(), epilogue::none, out.data());
}

}  // namespace

void model_inference(const demucs_model& m, demucs_segment_buffers& buf, stft_buffers& sb,
                     const progress_fn& progress, float start, float share) {
  float current = start;
  // The factor is 1/26: k counts finished steps, from 0 up to 26 after the last time decoder,
  // where f returns start + share.
  auto f = [&](int k) { return start + (static_cast<float>(k) * share) * 0.03846154f; };
  std::ostringstream ss;
  auto say = [&](float fraction) {
    progress(fraction, ss.str());
    // Without emptying the stream, each message would repeat the ones before it.
    ss.str("");
    ss.clear();
  };
  const int S = m.four_sources ? 4 : 6;
  const Index L = buf.mix.cols();

  ss << "3., apply_model mix shape: (" << buf.mix.rows() << ", " << buf.mix.cols() << ")";
  say(f(0));

  reflect_padding(buf.padded_mix, buf.mix, buf.pad_left, buf.pad_right);
  if (sb.waveform.rows() != buf.padded_mix.rows() || sb.waveform.cols() != buf.padded_mix.cols()) {
    sb.waveform.resize(buf.padded_mix.rows(), buf.padded_mix.cols());
  }
  sb.waveform = buf.padded_mix;
  STEMNET_NS::stft(sb);
  const int frames = sb.n_frames - 4;
  buf.z.resize(2, 2049, frames);
  for (int t = 0; t < frames; ++t)
    for (int b = 0; b < 2049; ++b)
      for (int c = 0; c < 2; ++c) buf.z(c, b, t) = sb.spectrogram(c, b, t + 2);
  ss << "buffers.z: " << buf.z.dimension(0) << ", " << buf.z.dimension(1) << ", "
     << buf.z.dimension(2);
  say(f(0));

  // Complex values become separate channels: 0 and 1 hold the real and imaginary parts of the
  // first audio channel, 2 and 3 those of the second. The last of the 2049 bins is left out. x is
  // not resized here, so it must already fit.
  for (int t = 0; t < frames; ++t)
    for (int fr = 0; fr < 2048; ++fr)
      for (int c = 0; c < 2; ++c) {
        const std::complex<float> v = buf.z(c, fr, t);
        buf.x(2 * c, fr, t) = v.real();
        buf.x(2 * c + 1, fr, t) = v.imag();
      }
  ss << "buffers.x: " << buf.x.dimension(0) << ", " << buf.x.dimension(1) << ", "
     << buf.x.dimension(2);
  say(f(0));
  const norm_stats sx = normalise(buf.x.data(), buf.x.size());

  // The time branch takes the unpadded mix, copied so that normalising in place leaves buf.mix
  // intact. xt must already hold 2 * L values.
  Eigen::Map<matrix>(buf.xt.data(), 2, L) = buf.mix.topRows(2);
  ss << "Freq branch: normalized";
  say(f(0));
  const norm_stats st = normalise(buf.xt.data(), buf.xt.size());
  ss << "Time branch: normalized";
  say(f(0));

  scratch_arena& ar = buf.work;
  // Encoder outputs go straight into the skip buffers, which the next encoder reads; the x_i
  // buffers then take the decoder outputs.
  tensor3* skips[4] = {&buf.skip_0, &buf.skip_1, &buf.skip_2, &buf.skip_3};
  tensor3* tskips[4] = {&buf.skip_t_0, &buf.skip_t_1, &buf.skip_t_2, &buf.skip_t_3};
  for (int i = 0; i < 4; ++i) {
    time_encoder(ar, m, i, i == 0 ? buf.xt : *tskips[i - 1], *tskips[i]);
    ss << "Time encoder " << i;
    say(f(2 * i + 1));
    if (i == 0) {
      // x_0(c, f, t) += 2 E(f, c): the table transposed and doubled once, added as encoder 0
      // writes its output.
      arena_scope s(ar);
      // Encoder 0 turns 2048 bins into ceil((2048 + 4 - 7 - 1) / 4) + 1 = 512 rows, one per table
      // column.
      float* e2 = ar.floats(48 * 512);
      for (int fr = 0; fr < 512; ++fr)
        for (int c = 0; c < 48; ++c) e2[c + 48 * fr] = 2.f * m.freq_emb_weight(fr, c);
      freq_encoder(ar, m, 0, buf.x, *skips[0], e2);
      ss << "Freq encoder " << i;
      say(f(2 * i + 2));
      ss << "Freq branch: applied frequency embedding";
      say(f(2));
    } else {
      freq_encoder(ar, m, i, *skips[i - 1], *skips[i], nullptr);
      ss << "Freq encoder " << i;
      say(f(2 * i + 2));
    }
  }

  if (m.four_sources) {
    const auto& ct = static_cast<const demucs_crosstransformer_4s&>(*m.crosstransformer);
    const Index T = buf.skip_3.dimension(2);
    // A 1x1 kernel treats each column alone, so the 8 rows and T frames are passed as 8 * T
    // columns.
    resample(ar, ct.channel_upsampler_weight, ct.channel_upsampler_bias, buf.skip_3.data(), 8 * T,
             384, buf.x_3_up);
    // The element count is unchanged, so Eigen keeps the data and only the shape differs.
    buf.x_3_up.resize(512, 8, T);
    ss << "Freq channels upsampled";
    say(f(8));
    resample(ar, ct.channel_upsampler_t_weight, ct.channel_upsampler_t_bias, buf.skip_t_3.data(),
             buf.skip_t_3.dimension(2), 384, buf.xt_3_up);
    ss << "Time channels upsampled";
    say(f(8));
    {
      progress_fn copy = progress;
      crosstransformer(ar, m, buf.x_3_up, buf.xt_3_up, copy, start, share);
    }
    ss << "Crosstransformer finished";
    say(f(18));
    // dimension(2) is read after the transformer and must be 8 * T by then, or the resize to (384,
    // 8, T) would change the element count and lose the data.
    resample(ar, ct.channel_downsampler_weight, ct.channel_downsampler_bias, buf.x_3_up.data(),
             buf.x_3_up.dimension(2), 512, buf.x_3);
    buf.x_3.resize(384, 8, T);
    ss << "Freq channels downsampled";
    say(f(18));
    resample(ar, ct.channel_downsampler_t_weight, ct.channel_downsampler_t_bias, buf.xt_3_up.data(),
             buf.xt_3_up.dimension(2), 512, buf.xt_3);
    ss << "Time channels downsampled";
    say(f(18));
  } else {
    const Index T = buf.skip_3.dimension(2);
    // The transformer updates its tensors in place, while decoder 0 still needs skip_3 and
    // skip_t_3 as the encoders left them, hence the copies.
    buf.x_3.resize(buf.skip_3.dimensions());
    std::copy(buf.skip_3.data(), buf.skip_3.data() + buf.skip_3.size(), buf.x_3.data());
    buf.xt_3.resize(buf.skip_t_3.dimensions());
    std::copy(buf.skip_t_3.data(), buf.skip_t_3.data() + buf.skip_t_3.size(), buf.xt_3.data());
    {
      progress_fn copy = progress;
      crosstransformer(ar, m, buf.x_3, buf.xt_3, copy, start, share);
    }
    buf.x_3.resize(384, 8, T);
    ss << "Crosstransformer finished";
    say(f(18));
  }

  // These lengths mirror the time encoders for L = 343980, e.g. ceil((343980 + 4 - 7 - 1) / 4) + 1
  // = 85995. They must agree with the skips, because each decoder adds input and skip value by
  // value.
  static constexpr int kTimeOut[4] = {5375, 21499, 85995, 343980};
  tensor3* fin[4] = {&buf.x_3, &buf.x_2, &buf.x_1, &buf.x_0};
  // Each output is the next decoder's input, so fout[i] and fin[i + 1] name the same buffer.
  tensor3* fout[4] = {&buf.x_2, &buf.x_1, &buf.x_0, &buf.x_out};
  tensor3* tin[4] = {&buf.xt_3, &buf.xt_2, &buf.xt_1, &buf.xt_0};
  tensor3* tout[4] = {&buf.xt_2, &buf.xt_1, &buf.xt_0, &buf.xt_out};
  for (int i = 0; i < 4; ++i) {
    // Each skip is read by its decoder only, which may use its storage for the sum.
    freq_decoder(ar, m, i, *fin[i], *fout[i], *skips[3 - i], true);
    ss << "Freq: decoder " << i;
    say(f(19 + 2 * i));
    const int out_len = i == 3 ? static_cast<int>(L) : kTimeOut[i];
    time_decoder(ar, m, i, *tin[i], *tout[i], *tskips[3 - i], out_len, true);
    ss << "Time: decoder " << i;
    say(f(20 + 2 * i));
  }

  current = start + share;
  ss << "Mask + istft";
  say(current);

  const Index T = buf.x_out.dimension(2);
  for (int s = 0; s < S; ++s) {
    // Z_s: channels 4s .. 4s+3 of x_out de-normalised (no epsilon), padded with a zero bin and
    // two zero frames on each side.
    sb.spectrogram.resize(2, 2049, T + 4);
    // The loop below writes only bins 0 to 2047 of the inner frames, so the border must be cleared
    // for every source.
    sb.spectrogram.setZero();
    for (Index t = 0; t < T; ++t)
      for (int fr = 0; fr < 2048; ++fr)
        for (int c = 0; c < 2; ++c) {
          const float re = buf.x_out(4 * s + 2 * c, fr, t) * sx.sd + sx.mean;
          const float im = buf.x_out(4 * s + 2 * c + 1, fr, t) * sx.sd + sx.mean;
          sb.spectrogram(c, fr, t + 2) = std::complex<float>(re, im);
        }
    sb.waveform.resize(2, buf.padded_samples);
    STEMNET_NS::istft(sb);
    for (int c = 0; c < 2; ++c) {
      const float* tw = buf.xt_out.data() + (2 * s + c);
      // Targets are laid out source fastest, then audio channel, then sample. With S = 4, s = 1, c
      // = 1 and n = 10 the value lands at 1 + 4 + 80 = 85.
      float* dst = buf.targets.data() + s + static_cast<Index>(S) * c;
      const Index step_t = buf.xt_out.dimension(1);
      for (Index n = 0; n < L; ++n) {
        const float tv = tw[step_t * n] * st.sd + st.mean;
        // Only the spectrogram branch saw the padded signal, so its samples are offset by pad_left
        // while the time branch is read from n directly.
        dst[static_cast<Index>(S) * 2 * n] = sb.waveform(c, buf.pad_left + n) + tv;
      }
    }
    ss << "mix: " << buf.mix.rows() << ", " << buf.mix.cols();
    say(current);
  }
}

}  // namespace stemnet::STEMNET_NS
