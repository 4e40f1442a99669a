// The packet tables of the last passes over films, with the films' layouts,
// kept for the process: a run of the tool opens a film's audio stream more
// than once (to plan the result, then to convert it), and each open would
// otherwise probe the film again (libavformat's open and stream analysis)
// and, for Matroska, transport and program streams, read the whole file
// again to list the track's packets.
//
// A table is kept under the file's identity as the source saw it when it
// was opened (device, inode, size, modification and change times) and the
// track's number, so that a file that grew, was rewritten or replaced is
// listed again. At most two tables are kept, none whose packets' own bytes
// (the pass's store) are large, and none for a source that is no file.
// Safe on several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/avi/byte_source.h"
#include "platform/film/film_demuxer.h"

namespace vexlo::film {

// A kept table's store holds at most this many bytes.
inline constexpr std::size_t kMaxKeptStoredBytes = std::size_t{16} << 20;

struct KeptFilm {
    FilmLayout layout;
    PacketTable table;
};

// A copy of the layout and the table kept for track `track` of the file
// `identity` names, if they are. May throw std::bad_alloc.
[[nodiscard]] std::optional<KeptFilm> KeptFilmTrack(const FileIdentity& identity,
                                                    std::size_t track);

// Keeps a copy of the film's `layout` and of `table`, the complete listing
// of track `track` of the file `identity` names, in place of the oldest
// kept one. May throw std::bad_alloc.
void KeepFilmTrack(const FileIdentity& identity, std::size_t track, const FilmLayout& layout,
                   const PacketTable& table);

// How many tables were listed by reading the film (not found kept) in this
// process: for tests.
[[nodiscard]] std::uint64_t PacketTablesListed();
void CountPacketTableListed();

}  // namespace vexlo::film
