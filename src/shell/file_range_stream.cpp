#include "shell/file_range_stream.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "platform/env.h"

namespace corvanta::shell {
namespace {

// Reads go by pread at the stream's own offset: the descriptor may be shared with
// other readers, and GIO runs one operation of a stream at a time, so the offset
// needs no lock.
struct RangeState {
  std::shared_ptr<const platform::UniqueFd> file;
  std::uint64_t offset = 0;
  std::uint64_t remaining = 0;
};

struct FileRangeStream {
  GInputStream parent_instance;
  RangeState* state;
};

struct FileRangeStreamClass {
  GInputStreamClass parent_class;
};

G_DEFINE_TYPE(FileRangeStream, file_range_stream, G_TYPE_INPUT_STREAM)

RangeState& state_of(GInputStream* stream) { return *reinterpret_cast<FileRangeStream*>(stream)->state; }

gssize read_range(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable, GError** error) {
  if (g_cancellable_set_error_if_cancelled(cancellable, error)) return -1;
  RangeState& state = state_of(stream);
  const std::uint64_t wanted = std::min<std::uint64_t>(count, state.remaining);
  if (wanted == 0 || !state.file) return 0;
  ssize_t got = 0;
  do {
    got = ::pread(state.file->get(), buffer, wanted, static_cast<off_t>(state.offset));
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    const int code = errno;
    g_set_error_literal(error, G_IO_ERROR, g_io_error_from_errno(code), g_strerror(code));
    return -1;
  }
  // A file cut short since it was checked ends the stream early rather than padding it.
  state.remaining = got == 0 ? 0 : state.remaining - static_cast<std::uint64_t>(got);
  state.offset += static_cast<std::uint64_t>(got);
  return got;
}

gboolean close_range(GInputStream* stream, GCancellable*, GError**) {
  state_of(stream).file.reset();
  return TRUE;
}

void finalize_range(GObject* object) {
  delete reinterpret_cast<FileRangeStream*>(object)->state;
  G_OBJECT_CLASS(file_range_stream_parent_class)->finalize(object);
}

void file_range_stream_class_init(FileRangeStreamClass* type) {
  G_OBJECT_CLASS(type)->finalize = finalize_range;
  type->parent_class.read_fn = read_range;
  type->parent_class.close_fn = close_range;
}

void file_range_stream_init(FileRangeStream* self) { self->state = new RangeState; }

}  // namespace

GInputStream* new_file_range_stream(native_receiver::api::FileRange range) {
  auto* stream = G_INPUT_STREAM(g_object_new(file_range_stream_get_type(), nullptr));
  state_of(stream) = RangeState{std::move(range.open_file), range.offset, range.length};
  return stream;
}

}  // namespace corvanta::shell
