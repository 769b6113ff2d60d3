#include "video.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "capture.h"
#include "shown_name.h"
#include "signals.h"

namespace {

std::string avError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

constexpr std::uint32_t background = 0x191919;  // (25, 25, 25)

// One box of the median cut: colours with their pixel counts.
struct Box {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> colours;
  std::uint64_t pixels = 0;
  int widest = 0;  // channel (16, 8 or 0 bits up) with the largest range
  int range = 0;
};

int channelOf(std::uint32_t c, int shift) { return static_cast<int>((c >> shift) & 0xff); }

Box measured(Box box) {
  box.pixels = 0;
  box.range = -1;
  for (const int shift : {16, 8, 0}) {
    int low = 255, high = 0;
    for (const auto& [c, n] : box.colours) {
      low = std::min(low, channelOf(c, shift));
      high = std::max(high, channelOf(c, shift));
    }
    if (high - low > box.range) box.range = high - low, box.widest = shift;
  }
  for (const auto& entry : box.colours) box.pixels += entry.second;
  return box;
}

std::uint32_t meanOf(const Box& box) {
  std::uint64_t sum[3] = {};
  for (const auto& [c, n] : box.colours)
    for (int k = 0; k < 3; ++k) sum[k] += std::uint64_t{n} * static_cast<std::uint64_t>(channelOf(c, 16 - 8 * k));
  std::uint32_t mean = 0;
  for (int k = 0; k < 3; ++k) mean |= static_cast<std::uint32_t>((sum[k] + box.pixels / 2) / box.pixels) << (16 - 8 * k);
  return mean;
}

}  // namespace

std::optional<VideoKind> videoKindOf(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension == ".mp4") return VideoKind::mp4;
  if (extension == ".webm") return VideoKind::webm;
  if (extension == ".gif") return VideoKind::gif;
  return std::nullopt;
}

std::vector<std::uint32_t> fittedPalette(const FramePixels& frame) {
  std::unordered_map<std::uint32_t, std::uint32_t> counts;
  for (const std::uint32_t p : frame.pixels)
    if ((p & 0xffffff) != background) ++counts[p & 0xffffff];
  std::vector<std::uint32_t> palette{background};
  if (counts.empty()) return palette;
  std::vector<Box> boxes(1);
  boxes[0].colours.assign(counts.begin(), counts.end());
  // A fixed order, so that the same frame always gives the same palette.
  std::sort(boxes[0].colours.begin(), boxes[0].colours.end());
  boxes[0] = measured(std::move(boxes[0]));
  // Split the box that weighs most (pixels times range) at its weighted median.
  while (boxes.size() < 255) {
    auto heaviest = std::max_element(boxes.begin(), boxes.end(), [](const Box& a, const Box& b) {
      return a.pixels * static_cast<std::uint64_t>(a.range) < b.pixels * static_cast<std::uint64_t>(b.range);
    });
    if (heaviest->colours.size() < 2 || heaviest->range == 0) break;
    Box box = std::move(*heaviest);
    const int shift = box.widest;
    std::sort(box.colours.begin(), box.colours.end(), [shift](const auto& a, const auto& b) {
      return channelOf(a.first, shift) != channelOf(b.first, shift) ? channelOf(a.first, shift) < channelOf(b.first, shift)
                                                                    : a.first < b.first;
    });
    std::uint64_t seen = 0;
    std::size_t cut = 1;
    for (; cut < box.colours.size() - 1; ++cut) {
      seen += box.colours[cut - 1].second;
      if (2 * seen >= box.pixels) break;
    }
    Box low, high;
    low.colours.assign(box.colours.begin(), box.colours.begin() + static_cast<std::ptrdiff_t>(cut));
    high.colours.assign(box.colours.begin() + static_cast<std::ptrdiff_t>(cut), box.colours.end());
    *heaviest = measured(std::move(low));
    boxes.push_back(measured(std::move(high)));
  }
  for (const Box& box : boxes) palette.push_back(meanOf(box));
  return palette;
}

struct VideoWriter::State {
  std::filesystem::path path, temporary;
  int fd = -1;
  std::string ioError;
  VideoKind kind = VideoKind::mp4;
  AVFormatContext* format = nullptr;
  AVIOContext* io = nullptr;
  AVCodecContext* codec = nullptr;
  AVStream* stream = nullptr;
  SwsContext* scaler = nullptr;
  AVFrame* picture = nullptr;  // what the encoder takes
  AVFrame* scaled = nullptr;   // a GIF's frame at its size, before the palette
  AVPacket* packet = nullptr;
  std::int64_t next = 0;
  int width = 0, height = 0;
  std::vector<std::uint32_t> palette;
  std::vector<std::uint8_t> nearest;  // 6 bits a channel to palette index
  bool finished = false;

  ~State() {
    sws_freeContext(scaler);
    av_frame_free(&picture);
    av_frame_free(&scaled);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    if (io != nullptr) {
      av_freep(&io->buffer);
      avio_context_free(&io);
    }
    avformat_free_context(format);
    if (fd >= 0) close(fd);
    if (!finished && !temporary.empty()) {
      unlink(temporary.c_str());
      forgetTemporary();
    }
  }

  static int writePacket(void* opaque, std::uint8_t* data, int size) {
    auto* s = static_cast<State*>(opaque);
    for (int at = 0; at < size;) {
      const ssize_t n = write(s->fd, data + at, static_cast<std::size_t>(size - at));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // Kept for the message, and handed on, so that libav's own report is the truth too.
        const int code = n < 0 ? errno : ENOSPC;
        if (s->ioError.empty()) s->ioError = std::strerror(code);
        return AVERROR(code);
      }
      at += static_cast<int>(n);
    }
    return size;
  }

  static std::int64_t seekFile(void* opaque, std::int64_t offset, int whence) {
    auto* s = static_cast<State*>(opaque);
    if (whence & AVSEEK_SIZE) {
      struct stat info {};
      return fstat(s->fd, &info) == 0 ? static_cast<std::int64_t>(info.st_size) : -1;
    }
    return lseek(s->fd, offset, whence & ~AVSEEK_FORCE);
  }

  // Sends one frame (or none, to flush) and writes what comes out.
  bool encode(AVFrame* frame, std::string& error) {
    int status = avcodec_send_frame(codec, frame);
    while (status >= 0) {
      status = avcodec_receive_packet(codec, packet);
      if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return true;
      if (status < 0) break;
      av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
      packet->stream_index = stream->index;
      status = av_interleaved_write_frame(format, packet);
    }
    error = "cannot write " + shownName(path) + ": " + (ioError.empty() ? avError(status) : ioError);
    return false;
  }
};

VideoWriter::VideoWriter() = default;
VideoWriter::~VideoWriter() = default;

bool VideoWriter::open(const std::filesystem::path& path, int width, int height, int outWidth, int outHeight,
                       const std::vector<std::uint32_t>& palette, std::string& error, int fps) {
  const auto kind = videoKindOf(path);
  if (!kind) {
    error = "cannot write " + shownName(path) + ": not a video file name (.mp4, .webm or .gif)";
    return false;
  }
  av_log_set_level(AV_LOG_ERROR);  // the encoders' own statistics are not for the user
  state_ = std::make_unique<State>();
  State& s = *state_;
  s.path = path;
  s.kind = *kind;
  s.width = width;
  s.height = height;
  s.fd = createTemporaryBeside(path, s.temporary, error);
  if (s.fd < 0) return false;
  const auto fail = [&](const std::string& what, int code) {
    // A write that failed says why itself (a full disk, say); libav's code would only echo it.
    const std::string why = !s.ioError.empty() ? s.ioError : code != 0 ? avError(code) : "";
    error = "cannot write " + shownName(path) + ": " + what + (why.empty() ? "" : " (" + why + ")");
    return false;
  };

  static const char* formats[] = {"mp4", "webm", "gif"};
  static const char* encoders[] = {"libx264", "libvpx-vp9", "gif"};
  const int k = static_cast<int>(s.kind);
  int status = avformat_alloc_output_context2(&s.format, nullptr, formats[k], nullptr);
  if (status < 0) return fail("libavformat has no muxer for it", status);
  const AVCodec* encoder = avcodec_find_encoder_by_name(encoders[k]);
  if (encoder == nullptr) return fail(std::string("libavcodec has no ") + encoders[k] + " encoder", 0);
  auto* buffer = static_cast<unsigned char*>(av_malloc(1 << 16));
  s.io = avio_alloc_context(buffer, 1 << 16, 1, &s, nullptr, State::writePacket, State::seekFile);
  s.format->pb = s.io;
  s.format->flags |= AVFMT_FLAG_CUSTOM_IO;
  // The MP4 muxer opens the file again by name to read it back when it moves
  // its index to the front: by its descriptor's name, so that it is this file.
  av_freep(&s.format->url);
  s.format->url = av_strdup(("/proc/self/fd/" + std::to_string(s.fd)).c_str());  // this very file

  s.codec = avcodec_alloc_context3(encoder);
  s.codec->width = outWidth;
  s.codec->height = outHeight;
  s.codec->time_base = {1, fps};
  s.codec->framerate = {fps, 1};
  s.codec->pix_fmt = s.kind == VideoKind::gif ? AV_PIX_FMT_PAL8 : AV_PIX_FMT_YUV420P;
  s.codec->gop_size = 60;
  if (s.format->oformat->flags & AVFMT_GLOBALHEADER) s.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (s.kind == VideoKind::mp4) {
    // Measured on the astronaut's pour, seed 42, against --output's frame 460:
    // constant quality 23 is the largest that keeps frame 460 at 36 dB or
    // more at every scale (36.5 dB at 1440 x 1080 with the faster preset
    // that frames of 1080 lines take, to be encoded in half the time). A
    // shorter lookahead and at most three threads keep a 1080-line video
    // within 400 MB.
    av_opt_set(s.codec->priv_data, "preset", outHeight > 960 ? "veryfast" : "fast", 0);
    av_opt_set(s.codec->priv_data, "crf", "23", 0);
    av_opt_set(s.codec->priv_data, "x264-params", "rc-lookahead=20", 0);
    s.codec->thread_count = std::min(3, static_cast<int>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN))));
  } else if (s.kind == VideoKind::webm) {
    // Measured the same way: at constant quality alone, 30 is the largest
    // that keeps 36 dB at scale 1, and still 38.6 MB at scale 2 (realtime
    // VP9; the good deadline gets there at 74-99 s instead of 15). A ceiling
    // on the rate (constrained quality) takes the pour's busiest frames down
    // and leaves the settled ones their quality: the ceilings per pixel are
    // the lowest that keep frame 460 at 36 dB, and put scale 2 at 20.5 MB.
    static const double bitsPerPixel[] = {0.76, 0.52, 0.52, 1.03};  // a frame, by scale
    const int scale = std::clamp(height / 480, 1, 4);  // (a square is as high as the whole frame)
    s.codec->bit_rate = static_cast<std::int64_t>(bitsPerPixel[scale - 1] * outWidth * outHeight * fps);
    av_opt_set(s.codec->priv_data, "crf", "30", 0);
    av_opt_set(s.codec->priv_data, "deadline", "realtime", 0);
    av_opt_set(s.codec->priv_data, "cpu-used", "8", 0);
    av_opt_set(s.codec->priv_data, "row-mt", "1", 0);
    s.codec->thread_count = std::min(2, static_cast<int>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN))));
  }
  if ((status = avcodec_open2(s.codec, encoder, nullptr)) < 0) return fail("the encoder would not start", status);
  s.stream = avformat_new_stream(s.format, nullptr);
  avcodec_parameters_from_context(s.stream->codecpar, s.codec);
  s.stream->time_base = s.codec->time_base;
  s.stream->avg_frame_rate = s.stream->r_frame_rate = {fps, 1};
  // An MP4's index goes at its front ("fast start"), so that a browser plays it before it has all of it.
  AVDictionary* muxing = nullptr;
  if (s.kind == VideoKind::mp4) av_dict_set(&muxing, "movflags", "+faststart", 0);
  status = avformat_write_header(s.format, &muxing);
  av_dict_free(&muxing);
  if (status < 0) return fail("the file cannot be started", status);

  s.packet = av_packet_alloc();
  s.picture = av_frame_alloc();
  s.picture->format = s.codec->pix_fmt;
  s.picture->width = outWidth;
  s.picture->height = outHeight;
  if (av_frame_get_buffer(s.picture, 0) < 0) return fail("no memory for a frame", 0);
  // Frames are 0x00RRGGBB words: B, G, R, 0 in memory.
  const AVPixelFormat into = s.kind == VideoKind::gif ? AV_PIX_FMT_BGR0 : AV_PIX_FMT_YUV420P;
  s.scaler = sws_getContext(width, height, AV_PIX_FMT_BGR0, outWidth, outHeight, into,
                            outWidth == width ? SWS_POINT : SWS_AREA, nullptr, nullptr, nullptr);
  if (s.scaler == nullptr) return fail("the frames cannot be scaled", 0);
  if (s.kind == VideoKind::gif) {
    s.palette = palette;
    s.palette.resize(256, background);
    s.scaled = av_frame_alloc();
    s.scaled->format = AV_PIX_FMT_BGR0;
    s.scaled->width = outWidth;
    s.scaled->height = outHeight;
    if (av_frame_get_buffer(s.scaled, 0) < 0) return fail("no memory for a frame", 0);
    // The nearest palette colour of every colour, at 6 bits a channel.
    s.nearest.resize(1 << 18);
    for (std::uint32_t q = 0; q < s.nearest.size(); ++q) {
      const int r = static_cast<int>((q >> 12) << 2 | 2), g = static_cast<int>(((q >> 6) & 63) << 2 | 2),
                b = static_cast<int>((q & 63) << 2 | 2);
      int best = 0, bestDistance = 1 << 30;
      for (int i = 0; i < 256; ++i) {
        const std::uint32_t c = s.palette[static_cast<std::size_t>(i)];
        const int dr = r - channelOf(c, 16), dg = g - channelOf(c, 8), db = b - channelOf(c, 0);
        const int d = dr * dr + dg * dg + db * db;
        if (d < bestDistance) best = i, bestDistance = d;
      }
      s.nearest[q] = static_cast<std::uint8_t>(best);
    }
  }
  return true;
}

bool VideoWriter::add(const FramePixels& frame, std::string& error) {
  State& s = *state_;
  if (av_frame_make_writable(s.picture) < 0) {
    error = "cannot write " + shownName(s.path) + ": no memory for a frame";
    return false;
  }
  if (frame.width < s.width || frame.height != s.height) {
    error = "cannot write " + shownName(s.path) + ": a frame of another size";
    return false;
  }
  const std::size_t left = static_cast<std::size_t>((frame.width - s.width) / 2);
  const std::uint8_t* source[1] = {reinterpret_cast<const std::uint8_t*>(frame.pixels.data() + left)};
  const int stride[1] = {4 * frame.width};
  if (s.kind != VideoKind::gif) {
    sws_scale(s.scaler, source, stride, 0, frame.height, s.picture->data, s.picture->linesize);
  } else {
    sws_scale(s.scaler, source, stride, 0, frame.height, s.scaled->data, s.scaled->linesize);
    for (int y = 0; y < s.picture->height; ++y) {
      const std::uint8_t* in = s.scaled->data[0] + y * s.scaled->linesize[0];
      std::uint8_t* out = s.picture->data[0] + y * s.picture->linesize[0];
      for (int x = 0; x < s.picture->width; ++x, in += 4)
        out[x] = s.nearest[static_cast<std::size_t>(in[2] >> 2) << 12 | static_cast<std::size_t>(in[1] >> 2) << 6 |
                           static_cast<std::size_t>(in[0] >> 2)];
    }
    auto* colours = reinterpret_cast<std::uint32_t*>(s.picture->data[1]);
    for (std::size_t i = 0; i < 256; ++i) colours[i] = 0xff000000u | s.palette[i];
  }
  s.picture->pts = s.next++;
  return s.encode(s.picture, error);
}

bool VideoWriter::finish(std::string& error) {
  State& s = *state_;
  if (!s.encode(nullptr, error)) return false;
  const int status = av_write_trailer(s.format);
  avio_flush(s.io);
  if (status < 0 || !s.ioError.empty()) {
    error = "cannot write " + shownName(s.path) + ": " + (s.ioError.empty() ? avError(status) : s.ioError);
    return false;
  }
  const int fd = s.fd;
  s.fd = -1;
  if (close(fd) != 0 || std::rename(s.temporary.c_str(), s.path.c_str()) != 0) {
    error = "cannot write " + shownName(s.path) + ": " + std::strerror(errno);
    return false;
  }
  s.finished = true;
  forgetTemporary();
  return true;
}
