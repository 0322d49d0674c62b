/*
 * Turns an open media descriptor into a thumbnail JPEG in one pass: probe the container, choose a
 * stream, decode until one frame comes out, scale it to RGB and pass the pixels to the image
 * encoder. FFmpeg reaches the file through `read_packet` and `seek`, which share one
 * `DescriptorReader`, so that reader must outlive the I/O context and the I/O context must outlive
 * the format context. The deadline is checked in reads, in the interrupt callback and on each
 * round of the decode loop. Each failure comes back as text, and the target is opened only once
 * the scaled pixels exist.
 */
#include "thumbnails/frame_thumbnail.h"

#include <cerrno>
#include <cmath>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

#include "thumbnails/image_thumbnail.h"

namespace corvanta::thumbnails {
namespace {

constexpr int kIoBufferSize = 64 * 1024;
// Packets of the stream read while looking for the first decodable frame.
constexpr int kMaxPacketsForFrame = 1024;

std::string av_error_text(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// State behind the custom I/O callbacks. The position is kept here because `pread` neither uses
// nor moves the descriptor's own offset; size is the length taken by `fstat` before FFmpeg starts.
struct DescriptorReader {
  int fd = -1;
  std::int64_t position = 0;
  std::int64_t size = 0;
  Deadline deadline;
};

bool past(Deadline deadline) { return std::chrono::steady_clock::now() > deadline; }

int read_packet(void* opaque, std::uint8_t* buffer, int length) {
  auto* reader = static_cast<DescriptorReader*>(opaque);
  // Custom I/O is not covered by the interrupt callback, so reads check the deadline too.
  if (past(reader->deadline)) return AVERROR_EXIT;
  // A short read is fine: the position advances by what arrived and FFmpeg asks again. Zero bytes
  // must be turned into AVERROR_EOF, since a plain 0 is not how FFmpeg is told of the end.
  const ssize_t read = ::pread(reader->fd, buffer, static_cast<std::size_t>(length), reader->position);
  if (read < 0) return AVERROR(errno);
  if (read == 0) return AVERROR_EOF;
  reader->position += read;
  return static_cast<int>(read);
}

std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
  auto* reader = static_cast<DescriptorReader*>(opaque);
  // The force flag may be combined with the mode, so it is masked off before the switch.
  // AVSEEK_SIZE is a question about the length and leaves the position alone. With size 1000,
  // SEEK_END and offset -100 give position 900.
  whence &= ~AVSEEK_FORCE;
  std::int64_t next = 0;
  switch (whence) {
    case AVSEEK_SIZE: return reader->size;
    case SEEK_SET: next = offset; break;
    case SEEK_CUR: next = reader->position + offset; break;
    case SEEK_END: next = reader->size + offset; break;
    default: return AVERROR(EINVAL);
  }
  // Only a negative position is refused. One beyond the end is accepted, and the next read there
  // reports the end of the file.
  if (next < 0) return AVERROR(EINVAL);
  reader->position = next;
  return next;
}

int interrupt_when_due(void* deadline) {
  return past(*static_cast<const Deadline*>(deadline)) ? 1 : 0;
}

// Nested opens (playlists, references to other files) are refused.
int refuse_nested_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

// The buffer is freed through the context, not through the pointer first handed in, because
// libavformat may have replaced it while probing. Freeing the context does not free the buffer, so
// it goes first.
struct IoContextFree {
  void operator()(AVIOContext* io) const {
    if (io == nullptr) return;
    av_freep(&io->buffer);
    avio_context_free(&io);
  }
};
struct FormatClose {
  void operator()(AVFormatContext* format) const { avformat_close_input(&format); }
};
struct CodecFree {
  void operator()(AVCodecContext* codec) const { avcodec_free_context(&codec); }
};
struct FrameFree {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFree {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct ScalerFree {
  void operator()(SwsContext* scaler) const { sws_freeContext(scaler); }
};

// Used until the decoder is open: there is no stream or decoder that fits. Once a decoder exists,
// failures go through `no_frame`, as does a picture refused for its dimensions.
std::unexpected<std::string> no_provider(const std::string& error) {
  return std::unexpected("FFmpeg has no thumbnail provider for this file format (" + error + ")");
}

std::unexpected<std::string> no_frame(const std::string& error) {
  return std::unexpected("FFmpeg could not decode a thumbnail frame: " + error);
}

// The first frame the decoder gives for the stream.
std::expected<std::unique_ptr<AVFrame, FrameFree>, std::string> decode_first_frame(AVFormatContext* format,
                                                                                   int stream_index,
                                                                                   AVCodecContext* codec,
                                                                                   Deadline deadline) {
  std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
  if (!packet || !frame) return no_frame(av_error_text(AVERROR(ENOMEM)));
  // Stays at end of file unless a packet or the decoder fails, so a stream that simply yields
  // nothing reports that.
  int last_error = AVERROR_EOF;
  bool flushed = false;
  // Only packets of the chosen stream count towards the limit. Packets of other streams are
  // skipped without counting, and the deadline or the end of the file bounds those.
  for (int packets = 0; packets < kMaxPacketsForFrame;) {
    if (past(deadline)) return no_frame(av_error_text(AVERROR_EXIT));
    int sent = 0;
    if (!flushed) {
      const int read = av_read_frame(format, packet.get());
      if (read == AVERROR_EXIT) return no_frame(av_error_text(read));
      // Any read failure but the deadline's is taken as the end of the stream. The null packet
      // makes the decoder release frames it still holds: a one-packet file may answer EAGAIN to
      // its packet and give the frame only after this flush.
      if (read < 0) {
        flushed = true;
        sent = avcodec_send_packet(codec, nullptr);
      } else if (packet->stream_index != stream_index) {
        av_packet_unref(packet.get());
        continue;
      } else {
        ++packets;
        sent = avcodec_send_packet(codec, packet.get());
        av_packet_unref(packet.get());
      }
      // A rejected packet is remembered but does not end the search, so damage at the start can
      // still be followed by a usable frame.
      if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_EOF) last_error = sent;
    }
    const int received = avcodec_receive_frame(codec, frame.get());
    if (received == 0) return frame;
    if (received == AVERROR(EAGAIN) && !flushed) continue;
    if (received != AVERROR(EAGAIN) && received != AVERROR_EOF) last_error = received;
    // After the flush no more input can come, so the one receive above was the last chance.
    if (flushed) break;
  }
  return no_frame(av_error_text(last_error));
}

}  // namespace

// An angle of -90 gives 1 turn, and 90 gives -1, which the last line wraps to 3. Angles between
// are rounded to the nearest quarter. A matrix with no usable rotation yields NaN and counts as
// upright.
int display_quarter_turns(const std::int32_t* display_matrix) {
  if (display_matrix == nullptr) return 0;
  const double rotation = av_display_rotation_get(display_matrix);
  if (std::isnan(rotation)) return 0;
  // The matrix holds the counter-clockwise angle; the frame is turned clockwise by it.
  const long turns = std::lround(-rotation / 90.0);
  return static_cast<int>(((turns % 4) + 4) % 4);
}

std::expected<void, std::string> render_frame_thumbnail(int source_fd, const std::filesystem::path& target,
                                                        std::uint32_t size, Deadline deadline) {
  // A phone's odd file is an ordinary outcome here, reported as a value, not printed.
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
  struct stat metadata {};
  if (::fstat(source_fd, &metadata) != 0) {
    return std::unexpected("FFmpeg could not open this media item: " + av_error_text(AVERROR(errno)));
  }
  DescriptorReader reader{source_fd, 0, metadata.st_size, deadline};
  // Must come from FFmpeg's allocator, since libavformat may free or replace it. Until the I/O
  // context exists, this function still owns it.
  auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
  if (buffer == nullptr) return std::unexpected("FFmpeg could not open this media item: " + av_error_text(AVERROR(ENOMEM)));
  std::unique_ptr<AVIOContext, IoContextFree> io(
      avio_alloc_context(buffer, kIoBufferSize, 0, &reader, read_packet, nullptr, seek));
  if (!io) {
    av_free(buffer);
    return std::unexpected("FFmpeg could not open this media item: " + av_error_text(AVERROR(ENOMEM)));
  }

  // Allocated by hand so that the I/O, interrupt callback and open hook are in place before the
  // first byte is probed.
  AVFormatContext* opened = avformat_alloc_context();
  if (opened == nullptr) return std::unexpected("FFmpeg could not open this media item: " + av_error_text(AVERROR(ENOMEM)));
  opened->pb = io.get();
  // Keeps FFmpeg from closing the I/O context, which `io` owns.
  opened->flags |= AVFMT_FLAG_CUSTOM_IO;
  opened->interrupt_callback = {interrupt_when_due, &deadline};
  opened->io_open = refuse_nested_open;
  // On failure this call frees the context itself, so the owning pointer takes it only after
  // success. Being declared after `io`, it is also destroyed before it.
  if (const int code = avformat_open_input(&opened, nullptr, nullptr, nullptr); code < 0) {
    return std::unexpected("FFmpeg could not open this media item: " + av_error_text(code));
  }
  std::unique_ptr<AVFormatContext, FormatClose> format(opened);
  if (const int code = avformat_find_stream_info(format.get(), nullptr); code < 0) {
    return std::unexpected("FFmpeg could not open this media item: " + av_error_text(code));
  }

  int stream_index = -1;
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
      stream_index = static_cast<int>(i);
      break;
    }
  }
  if (stream_index < 0) return no_provider("no video stream");
  AVStream* stream = format->streams[stream_index];
  const AVCodecParameters* parameters = stream->codecpar;
  // Checks the size the container declares, before a decoder is set up. Negative values count as 0
  // here.
  if (!decode_dimensions_allowed(static_cast<std::uint64_t>(std::max(parameters->width, 0)),
                                 static_cast<std::uint64_t>(std::max(parameters->height, 0)))) {
    return no_frame(decode_dimensions_refusal(static_cast<std::uint64_t>(parameters->width),
                                              static_cast<std::uint64_t>(parameters->height)));
  }
  const AVCodec* decoder = avcodec_find_decoder(parameters->codec_id);
  if (decoder == nullptr) return no_provider(std::string("no decoder for ") + avcodec_get_name(parameters->codec_id));
  std::unique_ptr<AVCodecContext, CodecFree> codec(avcodec_alloc_context3(decoder));
  if (!codec) return no_provider(av_error_text(AVERROR(ENOMEM)));
  if (const int code = avcodec_parameters_to_context(codec.get(), parameters); code < 0) {
    return no_provider(av_error_text(code));
  }
  // The decoder may find another picture size in the stream than the container declared, so the
  // pixel limit is set here as well.
  codec->max_pixels = static_cast<std::int64_t>(kMaxDecodePixels);
  codec->thread_count = 1;
  if (const int code = avcodec_open2(codec.get(), decoder, nullptr); code < 0) return no_provider(av_error_text(code));

  auto frame = decode_first_frame(format.get(), stream_index, codec.get(), deadline);
  if (!frame) return std::unexpected(frame.error());
  const AVFrame& picture = **frame;

  // Without a matrix the side data is null, which means no turn.
  const int turns = display_quarter_turns(reinterpret_cast<const std::int32_t*>(
      av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr)));
  double shown_width = picture.width;
  const AVRational aspect = av_guess_sample_aspect_ratio(format.get(), stream, frame->get());
  // Pixels need not be square: a frame 1440 wide with a 4:3 sample aspect is shown 1920 wide. An
  // unknown aspect leaves the width as it is.
  if (aspect.num > 0 && aspect.den > 0) shown_width *= av_q2d(aspect);
  const bool sideways = turns % 2 == 1;
  // For an odd number of turns the sides are swapped before fitting, so the limit applies to the
  // picture as it will be seen.
  const FittedSize fitted = sideways ? fit_within(picture.height, shown_width, size)
                                     : fit_within(shown_width, picture.height, size);
  if (fitted.width < 1 || fitted.height < 1 || fitted.width > kMaxThumbnailSide ||
      fitted.height > kMaxThumbnailSide) {
    return std::unexpected(std::string("FFmpeg returned an invalid thumbnail size"));
  }
  // Scaled in the frame's own orientation, then turned.
  const int scaled_width = sideways ? fitted.height : fitted.width;
  // If a 1920x1080 frame with one turn is fitted to 144x256, it is scaled to 256x144 here and
  // becomes 144x256 when the encoder turns it.
  const int scaled_height = sideways ? fitted.width : fitted.height;
  std::unique_ptr<SwsContext, ScalerFree> scaler(
      sws_getContext(picture.width, picture.height, static_cast<AVPixelFormat>(picture.format), scaled_width,
                     scaled_height, AV_PIX_FMT_RGB24, SWS_AREA, nullptr, nullptr, nullptr));
  if (!scaler) return std::unexpected(std::string("FFmpeg could not create a thumbnail scaler"));
  // Rows are packed with no padding; `encode_rgb_thumbnail` refuses any stride other than three
  // bytes per pixel.
  const int stride = scaled_width * 3;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(stride) * scaled_height);
  std::uint8_t* planes[4] = {pixels.data(), nullptr, nullptr, nullptr};
  int strides[4] = {stride, 0, 0, 0};
  // The scaler returns the number of rows written, so fewer than the full height counts as a
  // failure.
  if (sws_scale(scaler.get(), picture.data, picture.linesize, 0, picture.height, planes, strides) != scaled_height) {
    return std::unexpected(std::string("FFmpeg could not convert the generated thumbnail"));
  }

  auto target_fd = open_thumbnail_target(target);
  if (!target_fd) return std::unexpected("unable to create thumbnail cache file: " + target_fd.error());
  // Width and height are those before the turn; the encoder rotates by `turns` and then writes the
  // JPEG.
  auto encoded = encode_rgb_thumbnail(target_fd->get(), pixels.data(), scaled_width, scaled_height, stride, turns);
  if (!encoded) return std::unexpected("unable to encode FFmpeg thumbnail: " + encoded.error());
  return {};
}

}  // namespace corvanta::thumbnails
