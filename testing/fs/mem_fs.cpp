/*
 * Models a whole volume as a tree of nodes under "/", with the root a folder some levels down, so
 * areas outside the root live in the same tree and an entry can move between them. A file system
 * operation checks its paths, takes tree_mutex_, is counted and may meet an injected fault, then
 * walks to its entry and reads or changes the tree. Links are met but not followed. Set-up and
 * inspection calls use the same tree and lock without being counted or faulted. Times come from a
 * clock that moves only when something is stamped or a test sets it.
 */
#include "testing/fs/mem_fs.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <utility>

#include <gtest/gtest.h>

#include "platform/check.h"
#include "platform/fs/messages.h"
#include "platform/fs/name_policy.h"
#include "platform/text/unicode.h"

namespace test_support {

using platform::DirEntry;
using platform::DirListing;
using platform::FsEntryKind;
using platform::FsError;
using platform::FsMessage;
using platform::FsMeta;
using platform::FsResult;
using platform::RelPath;

// One node type serves files, folders and links; `type` says which fields count. A new node is an
// empty folder, which create_dir and dir_child rely on, while add_file and add_link turn such a
// node into what they need.
struct MemFs::Node {
  enum class Type : std::uint8_t { File, Dir, Link };
  struct Child {
    std::string name;  // as spelled; the map key may be its fold
    std::unique_ptr<Node> node;
  };

  Type type = Type::Dir;
  std::vector<std::uint8_t> data;
  std::string link_target;
  bool readonly = false;
  std::int64_t mtime_ns = 0;
  std::uint64_t file_id = 0;
  // Keyed by key(name), so two names with the same key are one entry. The map keeps entries in key
  // order, which makes listings repeatable, and adding or erasing others leaves a Child in place,
  // so the pointers in a Walk stay good.
  std::map<std::string, Child> children;

  FsMeta meta() const {
    // A link is reported as a file of size 0, so an operation that must refuse links has to test
    // the type before it asks for this.
    return FsMeta{type == Type::Dir ? FsEntryKind::Dir : FsEntryKind::File,
                  type == Type::File ? data.size() : 0, mtime_ns, file_id, readonly};
  }
};

// Where a walk to a path ends. A walk breaks on the way the way a resolution beneath the root
// with links refused does: ENOENT for a missing folder, ENOTDIR for a file, ELOOP for a link.
struct MemFs::Walk {
  int err = 0;                   // the walk broke before the last component
  // Counts from the volume, root parts included: with the root "/r" and the path "a/b", a link at
  // "a" gives 1.
  std::size_t broke_at = 0;      // the index of the part it broke on (when err != 0)
  Node* parent = nullptr;        // the folder holding the last component (when err == 0)
  Node::Child* child = nullptr;  // the entry, when present
  // The key of the last component, set when err == 0 even if no entry is there, ready for a
  // lookup, an insertion or an extraction in parent->children.
  std::string last_key;
  std::vector<Node*> chain;  // every folder walked through, parent included

  // ELOOP does not count as missing although `child` is null then, so callers handle ELOOP before
  // they trust a false result and use node().
  bool missing() const { return err == ENOENT || err == ENOTDIR || (err == 0 && !child); }
  Node* node() const { return child ? child->node.get() : nullptr; }
  bool is(Node::Type type) const { return child && child->node->type == type; }
};

namespace {

// Empty parts are dropped: "/a//b/" gives {"a", "b"} and "/" gives none. Callers of walk() must
// deal with the empty result themselves.
std::vector<std::string> split_absolute(std::string_view absolute) {
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i < absolute.size()) {
    // Without a further slash find() gives npos; the minimum turns that into the end of the text,
    // so the last part is taken and the loop ends.
    const std::size_t slash = std::min(absolute.find('/', i), absolute.size());
    if (slash > i) parts.emplace_back(absolute.substr(i, slash - i));
    i = slash + 1;
  }
  return parts;
}

// "{stem} ({n}){ext}": the extension starts at the last "." unless that is the first character.
std::string numbered(std::string_view name, std::uint64_t n) {
  const std::size_t dot = name.rfind('.');
  // With n = 2, "a.txt" becomes "a (2).txt", "a.tar.gz" becomes "a.tar (2).gz", and ".env", whose
  // only dot comes first, becomes ".env (2)".
  const bool has_ext = dot != std::string_view::npos && dot != 0;
  const std::string_view stem = has_ext ? name.substr(0, dot) : name;
  const std::string_view ext = has_ext ? name.substr(dot) : std::string_view{};
  return std::string(stem) + " (" + std::to_string(n) + ")" + std::string(ext);
}

void clear_readonly_tree(MemFs::Node& node) {
  if (node.type == MemFs::Node::Type::Link) return;
  node.readonly = false;
  for (auto& [key, child] : node.children) clear_readonly_tree(*child.node);
}

}  // namespace

MemFs::MemFs() : MemFs(Options{}) {}

// root_parts_ is built from options_.root, so options_ must stay declared before root_parts_ in
// the class, whatever the order written here.
MemFs::MemFs(Options options)
    : options_(std::move(options)),
      root_parts_(split_absolute(options_.root)),
      volume_(std::make_unique<Node>()),
      now_ns_(1'700'000'000'000'000'000) {
  CHECK(!options_.root.empty() && options_.root.front() == '/', "the root must be absolute");
  // A root of slashes alone passes the check above but yields no parts. walk() needs at least one
  // part, and parts_of() can promise it only because of this check.
  CHECK(!root_parts_.empty(), "the root cannot be the volume itself");
  volume_->file_id = new_file_id();
  Node* node = volume_.get();
  // Makes each level of the root as a folder, so the root exists from the start.
  for (const std::string& part : root_parts_) node = &dir_child(*node, part);
}

MemFs::~MemFs() = default;

// Only the text is kept; the folders are made when move_into_area first needs them. An empty text
// means there is no such area.
void MemFs::set_local_copies_dir(std::string absolute) {
  std::lock_guard lock(tree_mutex_);
  local_copies_dir_ = std::move(absolute);
}

void MemFs::set_trash_fallback_dir(std::string absolute) {
  std::lock_guard lock(tree_mutex_);
  trash_fallback_dir_ = std::move(absolute);
}

// Every lookup and insertion in `children` must use this key, or a case-insensitive volume would
// hold one entry twice. Names that are not valid UTF-8 are not folded and match byte by byte.
std::string MemFs::key(std::string_view name) const {
  if (options_.case_insensitive && platform::unicode::is_valid_utf8(name)) {
    return platform::NamePolicy(platform::NamePlatform::Windows).normalize_name(name);
  }
  return std::string(name);
}

// For the root itself the result is just the root's parts, so a walk ends on the root as an
// ordinary child of the folder above it. Operations that must not touch the root therefore test
// is_root() themselves.
std::vector<std::string> MemFs::parts_of(const RelPath& path) const {
  std::vector<std::string> parts = root_parts_;
  parts.insert(parts.end(), path.components().begin(), path.components().end());
  return parts;
}

std::string MemFs::abs(const RelPath& path) const {
  return platform::join_under(options_.root, path);
}

// Needs at least one part and, once the object is shared, tree_mutex_ held for as long as the
// result is used, since it points into the tree. For {"a", "b", "c"} the loop passes through "a"
// and "b", and "c" is looked up after it. The last entry may be of any type: judging a file or
// link there is the caller's task.
MemFs::Walk MemFs::walk(const std::vector<std::string>& parts) const {
  Walk w;
  Node* node = volume_.get();
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    w.chain.push_back(node);
    auto it = node->children.find(key(parts[i]));
    // Set before the tests below so that each early return already carries the right index.
    w.broke_at = i;
    if (it == node->children.end()) {
      w.err = ENOENT;
      return w;
    }
    Node* next = it->second.node.get();
    if (next->type == Node::Type::File) {
      w.err = ENOTDIR;
      return w;
    }
    if (next->type == Node::Type::Link) {
      w.err = ELOOP;
      return w;
    }
    node = next;
  }
  w.chain.push_back(node);
  w.parent = node;
  w.last_key = key(parts.back());
  auto it = node->children.find(w.last_key);
  if (it != node->children.end()) w.child = &it->second;
  return w;
}

// Names the link itself, not the path asked for. With the root "/r", the path "a/b/c" and a link
// at "b", broke_at is 2 and there is one root part, so 2 + 1 - 1 = 2 components are kept and the
// message names "/r/a/b". A link above the root has no such relative path, hence the check.
FsError MemFs::link_on_the_way(const RelPath& path, const Walk& w) const {
  CHECK(w.err == ELOOP && w.broke_at >= root_parts_.size(), "the walk met no link below the root");
  const auto& components = path.components();
  const auto end =
      components.begin() + static_cast<std::ptrdiff_t>(w.broke_at + 1 - root_parts_.size());
  return platform::fs_error(FsMessage::LinkUnsupported,
                            abs(RelPath(std::vector<std::string>(components.begin(), end))));
}

// Only for a walk with err set. A missing folder or a file in the way is reported under the full
// path asked for, a link under its own.
FsError MemFs::broken_walk(const RelPath& path, const Walk& w) const {
  if (w.err == ELOOP) return link_on_the_way(path, w);
  return platform::os_error(w.err, abs(path));
}

FsError MemFs::link_at(const RelPath& path) const {
  return platform::fs_error(FsMessage::LinkUnsupported, abs(path));
}

// On success the walk has a non-null child. A missing folder, a file in the way and a missing
// entry all become NotFound. A link as the last component is accepted, so rename, remove_file and
// the moves act on the link itself.
FsResult<MemFs::Walk> MemFs::existing(const RelPath& path) const {
  Walk w = walk(parts_of(path));
  if (w.err == ELOOP) return std::unexpected(link_on_the_way(path, w));
  if (w.missing()) return std::unexpected(platform::fs_error(FsMessage::NotFound, abs(path)));
  return w;
}

// With reuse on, the id freed last is given out first: after removing a file with id 7, the next
// entry made gets 7 again.
std::uint64_t MemFs::new_file_id() {
  if (options_.reuse_freed_ids && !freed_ids_.empty()) {
    const std::uint64_t id = freed_ids_.back();
    freed_ids_.pop_back();
    return id;
  }
  return next_file_id_++;
}

// Call it only for a node about to be destroyed, or two live nodes could share an id. Entries
// moved to the trash or an area keep their node, so their ids are not freed.
void MemFs::free_file_id(std::uint64_t id) {
  if (options_.reuse_freed_ids) freed_ids_.push_back(id);
}

// Finds the child or makes it as an empty folder. An existing child is returned whatever its type
// and keeps its spelling, so callers must check the type before going deeper. The parent's time is
// left alone.
MemFs::Node& MemFs::dir_child(Node& parent, const std::string& name) {
  auto [it, inserted] = parent.children.try_emplace(key(name));
  if (inserted) {
    it->second.name = name;
    it->second.node = std::make_unique<Node>();
    it->second.node->file_id = new_file_id();
    it->second.node->mtime_ns = tick();
  }
  return *it->second.node;
}

// Runs with the lock held. The call is counted even when a fault then fails it; a path refused by
// the component check is counted by the macro and uses up no fault.
std::optional<FsError> MemFs::begin(FsOp op, const RelPath& path) {
  ++calls_[static_cast<std::size_t>(op)];
  for (Fault& f : faults_) {
    // A fault without a path matches each path of its operation. Only matching calls raise `seen`,
    // so nth = 3 fails the third match since the fault was injected.
    if (f.op != op || (f.path && *f.path != path)) continue;
    ++f.seen;
    // nth == 0 fails every match. The first fault that fires ends the search, so faults injected
    // later do not see that call.
    if (f.nth == 0 || f.seen == f.nth) return f.error;
  }
  return std::nullopt;
}

// Hands out the current time and moves the clock on by 1 ms, so two changes in a row get different
// times without waiting.
std::int64_t MemFs::tick() {
  const std::int64_t now = now_ns_;
  now_ns_ += 1'000'000;
  return now;
}

// Runs a path operation: the path check first, then, under the lock, the count and the faults.
#define MEMFS_BEGIN(op, path)                              \
  if (auto bad = platform::check_components(path); !bad) { \
    std::lock_guard count_lock(tree_mutex_);               \
    ++calls_[static_cast<std::size_t>(op)];                \
    return std::unexpected(bad.error());                   \
  }                                                        \
  std::lock_guard lock(tree_mutex_);                       \
  if (auto fault = begin(op, path)) return std::unexpected(std::move(*fault))

// Shares list() but is counted and faulted as ReadDir. The names of links are dropped from the
// result.
FsResult<std::vector<DirEntry>> MemFs::read_dir(const RelPath& path) {
  auto listing = list(FsOp::ReadDir, path);
  if (!listing) return std::unexpected(std::move(listing.error()));
  return std::move(listing->entries);
}

FsResult<DirListing> MemFs::read_dir_detailed(const RelPath& path) {
  return list(FsOp::ReadDirDetailed, path);
}

FsResult<DirListing> MemFs::list(FsOp op, const RelPath& path) {
  MEMFS_BEGIN(op, path);
  Walk w = walk(parts_of(path));
  if (w.err != 0) return std::unexpected(broken_walk(path, w));
  if (!w.child) return std::unexpected(platform::os_error(ENOENT, abs(path)));
  if (w.is(Node::Type::File)) return std::unexpected(platform::os_error(ENOTDIR, abs(path)));
  if (w.is(Node::Type::Link)) return std::unexpected(link_at(path));
  DirListing out;
  for (const auto& [k, child] : w.node()->children) {
    // Such names appear in neither list, yet the entry still exists: remove_dir finds the folder
    // not empty.
    if (!platform::unicode::is_valid_utf8(child.name)) continue;
    if (child.node->type == Node::Type::Link) {
      out.links.push_back(child.name);
    } else {
      out.entries.push_back(DirEntry{child.name, child.node->meta()});
    }
  }
  return out;
}

namespace {

// A folder reader of the default kind that says it reads in parallel (Options::parallel_reads).
class ParallelReader final : public platform::FolderReader {
 public:
  explicit ParallelReader(std::unique_ptr<platform::FolderReader> inner) : inner_(std::move(inner)) {}
  FsResult<platform::FileRead> read_file(const std::string& name, std::uint64_t offset,
                                         std::uint64_t length) override {
    return inner_->read_file(name, offset, length);
  }
  // Only the answer changes; the reads themselves are passed to the inner reader as they come.
  bool reads_in_parallel() const override { return true; }

 private:
  const std::unique_ptr<platform::FolderReader> inner_;
};

}  // namespace

// The checks sit in a block of their own so that the lock is released before the base class builds
// its reader. The tree may change between the two.
FsResult<std::unique_ptr<platform::FolderReader>> MemFs::open_folder(const RelPath& path) {
  {
    MEMFS_BEGIN(FsOp::OpenFolder, path);
    Walk w = walk(parts_of(path));
    if (w.err != 0) return std::unexpected(broken_walk(path, w));
    if (!w.child) return std::unexpected(platform::os_error(ENOENT, abs(path)));
    if (w.is(Node::Type::File)) return std::unexpected(platform::os_error(ENOTDIR, abs(path)));
    if (w.is(Node::Type::Link)) return std::unexpected(link_at(path));
  }
  FsResult<std::unique_ptr<platform::FolderReader>> reader = FileSystem::open_folder(path);
  if (!reader || !options_.parallel_reads) return reader;
  return std::make_unique<ParallelReader>(std::move(*reader));
}

// Nothing there is a normal answer, an empty optional, also when a parent is missing or is a file.
// Links, on the way or at the end, are errors.
FsResult<std::optional<FsMeta>> MemFs::metadata(const RelPath& path) {
  MEMFS_BEGIN(FsOp::Metadata, path);
  Walk w = walk(parts_of(path));
  if (w.err == ELOOP) return std::unexpected(link_on_the_way(path, w));
  if (w.missing()) return std::optional<FsMeta>{};
  if (w.is(Node::Type::Link)) return std::unexpected(link_at(path));
  return std::optional<FsMeta>{w.node()->meta()};
}

FsResult<std::vector<std::uint8_t>> MemFs::read_at(const RelPath& path, std::uint64_t offset,
                                                   std::uint64_t length) {
  std::vector<std::uint8_t> out;
  std::shared_ptr<const ReadHook> hook;
  {
    MEMFS_BEGIN(FsOp::ReadAt, path);
    Walk w = walk(parts_of(path));
    if (w.err == ELOOP) return std::unexpected(link_on_the_way(path, w));
    // Tested before missing() without risk, because is() is false when the walk found no child.
    if (w.is(Node::Type::Dir)) {
      return std::unexpected(platform::fs_error(FsMessage::IsAFolder, abs(path)));
    }
    if (w.missing()) {
      return std::unexpected(platform::os_error(w.err != 0 ? w.err : ENOENT, abs(path)));
    }
    if (w.is(Node::Type::Link)) return std::unexpected(link_at(path));
    const std::vector<std::uint8_t>& data = w.node()->data;
    // An offset at or past the end is no error and gives an empty result.
    if (offset < data.size()) {
      // Subtracting from the size, rather than adding length to offset, cannot overflow: with 10
      // bytes, offset 4 and the largest possible length, n is 6.
      const std::uint64_t n = std::min<std::uint64_t>(length, data.size() - offset);
      out.assign(data.begin() + static_cast<std::ptrdiff_t>(offset),
                 data.begin() + static_cast<std::ptrdiff_t>(offset + n));
    }
    // Copying the shared pointer under the lock keeps the hook alive for this read even if
    // set_read_hook replaces it meanwhile.
    hook = read_hook_;
  }
  // Runs after the lock is released, so the hook may call this file system and change the tree.
  // The bytes are already copied, so this read does not see such a change. A failed read does not
  // get here.
  if (hook) (*hook)(path, offset);
  return out;
}

FsResult<void> MemFs::create_new_file(const RelPath& path) {
  MEMFS_BEGIN(FsOp::CreateNewFile, path);
  if (path.is_root()) return std::unexpected(platform::os_error(EEXIST, abs(path)));
  Walk w = walk(parts_of(path));
  if (w.err != 0) return std::unexpected(broken_walk(path, w));
  if (w.child) return std::unexpected(platform::os_error(EEXIST, abs(path)));
  auto node = std::make_unique<Node>();
  node->type = Node::Type::File;
  node->file_id = new_file_id();
  node->mtime_ns = tick();
  // Taken from the node before it is moved into the map below. Parent and new file share one time,
  // so the clock advances once.
  w.parent->mtime_ns = node->mtime_ns;
  w.parent->children.emplace(w.last_key,
                             Node::Child{std::string(path.components().back()), std::move(node)});
  return {};
}

// Does not create a missing file. Appending no bytes still gives the file a new time.
FsResult<void> MemFs::append_file(const RelPath& path, std::span<const std::uint8_t> bytes) {
  MEMFS_BEGIN(FsOp::AppendFile, path);
  Walk w = walk(parts_of(path));
  if (w.err == ELOOP) return std::unexpected(link_on_the_way(path, w));
  if (w.is(Node::Type::Dir)) {
    return std::unexpected(platform::fs_error(FsMessage::IsAFolder, abs(path)));
  }
  if (w.missing()) {
    return std::unexpected(platform::os_error(w.err != 0 ? w.err : ENOENT, abs(path)));
  }
  if (w.is(Node::Type::Link)) return std::unexpected(link_at(path));
  Node& file = *w.node();
  // Read-only holds for every user here, as it does for the real file system's callers.
  if (file.readonly) return std::unexpected(platform::os_error(EACCES, abs(path)));
  file.data.insert(file.data.end(), bytes.begin(), bytes.end());
  file.mtime_ns = tick();
  return {};
}

// Data is in the tree as soon as it is appended, so there is nothing to flush; the call only
// reports the errors for paths that cannot be synced.
FsResult<void> MemFs::sync_file(const RelPath& path) {
  MEMFS_BEGIN(FsOp::SyncFile, path);
  Walk w = walk(parts_of(path));
  if (w.err == ELOOP) return std::unexpected(link_on_the_way(path, w));
  if (w.missing()) {
    return std::unexpected(platform::os_error(w.err != 0 ? w.err : ENOENT, abs(path)));
  }
  if (w.is(Node::Type::Dir)) return std::unexpected(platform::os_error(EISDIR, abs(path)));
  if (w.is(Node::Type::Link)) return std::unexpected(link_at(path));
  return {};  // a read-only file is flushed through a read-only handle
}

// Makes one level only: a missing parent is an error, unlike in add_dir, which makes the parents
// too.
FsResult<void> MemFs::create_dir(const RelPath& path) {
  MEMFS_BEGIN(FsOp::CreateDir, path);
  if (path.is_root()) return std::unexpected(platform::os_error(EEXIST, abs(path)));
  Walk w = walk(parts_of(path));
  if (w.err != 0) return std::unexpected(broken_walk(path, w));
  if (w.child) return std::unexpected(platform::os_error(EEXIST, abs(path)));
  auto node = std::make_unique<Node>();
  node->file_id = new_file_id();
  node->mtime_ns = tick();
  w.parent->mtime_ns = node->mtime_ns;
  w.parent->children.emplace(w.last_key,
                             Node::Child{std::string(path.components().back()), std::move(node)});
  return {};
}

FsResult<void> MemFs::rename(const RelPath& from, const RelPath& to) {
  // Both paths are checked before the lock is taken. The return on the first bad one keeps the
  // count at one per call.
  for (const RelPath* path : {&from, &to}) {
    if (auto bad = platform::check_components(*path); !bad) {
      std::lock_guard count_lock(tree_mutex_);
      ++calls_[static_cast<std::size_t>(FsOp::Rename)];
      return std::unexpected(bad.error());
    }
  }
  std::lock_guard lock(tree_mutex_);
  // Faults on a rename are matched against `from` alone.
  if (auto fault = begin(FsOp::Rename, from)) return std::unexpected(std::move(*fault));

  if (from.is_root() || to.is_root()) {
    return std::unexpected(platform::fs_error(FsMessage::RenameRoot));
  }
  auto found = existing(from);
  if (!found) return std::unexpected(std::move(found.error()));
  Walk& src = *found;
  // Comes after existing(), so renaming a missing entry to itself still fails. No time is stamped.
  if (from == to) return {};

  Walk dst = walk(parts_of(to));
  if (dst.err == ELOOP) return std::unexpected(link_on_the_way(to, dst));
  if (dst.child) {
    // One entry reached under two spellings (a letter-case change on a case-insensitive
    // volume): the stored spelling changes, nothing else does.
    if (dst.parent == src.parent && dst.node() == src.node()) {
      dst.child->name = to.components().back();
      return {};
    }
    return std::unexpected(platform::fs_error(FsMessage::TargetExists, abs(to)));
  }
  if (dst.err != 0) return std::unexpected(platform::os_error(dst.err, abs(from)));
  // A folder cannot move into its own subtree (it would vanish from the tree).
  Node* moving = src.node();
  // The chain holds each folder from the volume to the target's parent. Moving "a" to "a/b/c"
  // finds "a" in it and is refused while the tree is still untouched.
  if (std::find(dst.chain.begin(), dst.chain.end(), moving) != dst.chain.end()) {
    return std::unexpected(platform::os_error(EINVAL, abs(from)));
  }
  // Extracting keeps the node itself, so id, content, children and the entry's own time survive
  // and the pointers in both walks stay valid. It also allows the key to change, which is not
  // possible for an entry inside the map.
  auto entry = src.parent->children.extract(src.last_key);
  entry.mapped().name = to.components().back();
  entry.key() = dst.last_key;
  const std::int64_t now = tick();
  src.parent->mtime_ns = now;
  dst.parent->mtime_ns = now;
  // Cannot collide: the walk to the target found no entry under this key, and the lock has been
  // held since.
  dst.parent->children.insert(std::move(entry));
  return {};
}

// Removes files and links; the root falls under IsAFolder.
FsResult<void> MemFs::remove_file(const RelPath& path) {
  MEMFS_BEGIN(FsOp::RemoveFile, path);
  auto found = existing(path);
  if (!found) return std::unexpected(std::move(found.error()));
  Walk& w = *found;
  if (w.is(Node::Type::Dir)) {
    return std::unexpected(platform::fs_error(FsMessage::IsAFolder, abs(path)));
  }
  if (w.node()->readonly) {
    return std::unexpected(platform::fs_error(FsMessage::ReadOnlyFile, abs(path)));
  }
  // The id must be read before the erase on the next line destroys the node.
  free_file_id(w.node()->file_id);
  w.parent->children.erase(w.last_key);
  w.parent->mtime_ns = tick();
  return {};
}

FsResult<void> MemFs::remove_dir(const RelPath& path) {
  MEMFS_BEGIN(FsOp::RemoveDir, path);
  if (path.is_root()) return std::unexpected(platform::fs_error(FsMessage::RemoveRoot));
  auto found = existing(path);
  if (!found) return std::unexpected(std::move(found.error()));
  Walk& w = *found;
  if (!w.is(Node::Type::Dir)) {
    return std::unexpected(platform::fs_error(FsMessage::NotAFolder, abs(path)));
  }
  // Removal is never recursive, so no child is lost with its folder.
  if (!w.node()->children.empty()) {
    return std::unexpected(platform::os_error(ENOTEMPTY, abs(path)));
  }
  free_file_id(w.node()->file_id);
  w.parent->children.erase(w.last_key);
  w.parent->mtime_ns = tick();
  return {};
}

FsResult<void> MemFs::delete_to_trash(const RelPath& path) {
  MEMFS_BEGIN(FsOp::DeleteToTrash, path);
  if (path.is_root()) return std::unexpected(platform::fs_error(FsMessage::TrashRoot));
  auto found = existing(path);
  if (!found) return std::unexpected(std::move(found.error()));
  Walk& w = *found;
  // With a recycle bin the entry leaves the tree, unless a set failure refuses the call. Without
  // one it moves into an area inside the tree. Read-only entries are accepted on both routes.
  if (!options_.no_recycle_bin) {
    if (recycle_failure_) {
      return std::unexpected(platform::trash_unavailable_error(abs(path), *recycle_failure_));
    }
    // The node goes to trash_ with its whole subtree, so its content is kept but no path reaches
    // it any more.
    auto entry = w.parent->children.extract(w.last_key);
    w.parent->mtime_ns = tick();
    trash_.emplace_back(abs(path), std::move(entry.mapped().node));
    return {};
  }
  // The trash fallback area wins when set; otherwise the local copies area serves.
  const std::string& area = !trash_fallback_dir_.empty() ? trash_fallback_dir_ : local_copies_dir_;
  if (area.empty()) {
    return std::unexpected(platform::fs_error(FsMessage::NoAreaOnVolume, abs(path)));
  }
  auto moved = move_into_area(area, path, w);
  if (!moved) return std::unexpected(std::move(moved.error()));
  return {};
}

// Folders and links are refused. The file's time is not changed.
FsResult<void> MemFs::set_readonly(const RelPath& path, bool readonly) {
  MEMFS_BEGIN(FsOp::SetReadonly, path);
  auto found = existing(path);
  if (!found) return std::unexpected(std::move(found.error()));
  Walk& w = *found;
  if (!w.is(Node::Type::File)) {
    return std::unexpected(platform::fs_error(FsMessage::NotAFile, abs(path)));
  }
  w.node()->readonly = readonly;
  return {};
}

FsResult<std::string> MemFs::set_aside(const RelPath& path) {
  MEMFS_BEGIN(FsOp::SetAside, path);
  // The missing area is reported first, even for the root or a path where nothing exists.
  if (local_copies_dir_.empty()) {
    return std::unexpected(platform::fs_error(FsMessage::NoLocalCopiesArea));
  }
  if (path.is_root()) return std::unexpected(platform::fs_error(FsMessage::SetAsideRoot));
  auto found = existing(path);
  if (!found) return std::unexpected(std::move(found.error()));
  Walk& w = *found;
  return move_into_area(local_copies_dir_, path, w);
}

#undef MEMFS_BEGIN

// Needs the lock, a source with an entry, and a path that is not the root. With the area
// "/v/area", "docs/a.txt" goes to "/v/area/docs/a.txt", and a second one to "/v/area/docs/a
// (2).txt". Returns the display text of the final place.
FsResult<std::string> MemFs::move_into_area(const std::string& area, const RelPath& path,
                                            Walk& source) {
  // The target folder keeps the entry's relative folder; missing levels are created, and a
  // level that a file or a link holds moves on to a numbered name as the entry itself does.
  Node* const moving = source.node();
  Node* folder = volume_.get();
  for (const std::string& part : split_absolute(area)) {
    // The entry may be a folder that holds the area, and would then move into itself. The test
    // runs before each step down, so nothing is made inside the entry. Once a level is new, all
    // below it are new too and cannot be refused, so a refused move leaves no folders behind.
    if (folder == moving) return std::unexpected(platform::os_error(EINVAL, abs(path)));
    folder = &dir_child(*folder, part);
    if (folder->type != Node::Type::Dir) {
      return std::unexpected(platform::os_error(ENOTDIR, area));
    }
  }
  std::string folder_text = area;
  // Stops before the last component, which is the entry's own name; a path of one component skips
  // the loop.
  for (auto part = path.components().begin(); part + 1 != path.components().end(); ++part) {
    if (folder == moving) return std::unexpected(platform::os_error(EINVAL, abs(path)));
    std::string candidate(*part);
    for (std::uint64_t n = 2;; ++n) {
      const auto taken = folder->children.find(key(candidate));
      // A folder of that name is reused, also a numbered one: if a file holds "docs", entries go
      // into "docs (2)", and later ones join them there.
      if (taken == folder->children.end() || taken->second.node->type == Node::Type::Dir) break;
      candidate = numbered(*part, n);
    }
    folder = &dir_child(*folder, candidate);
    folder_text = platform::join_under(folder_text, RelPath({candidate}));
  }
  if (folder == moving) return std::unexpected(platform::os_error(EINVAL, abs(path)));

  // A free name: the name itself, else "{stem} (n){ext}" from 2 on. Anything there, a link
  // included, takes the name: nothing in the area is ever replaced.
  const std::string name(path.components().back());
  std::string candidate = name;
  for (std::uint64_t n = 2; folder->children.contains(key(candidate)); ++n) {
    candidate = numbered(name, n);
  }

  // Nothing below can fail, so the entry is taken out only after all refusals are past.
  auto entry = source.parent->children.extract(source.last_key);
  source.parent->mtime_ns = tick();
  entry.mapped().name = candidate;
  entry.key() = key(candidate);
  // Applies to the whole moved subtree, so files in the area can be changed and removed; those
  // left in the recycle bin route keep their flag.
  clear_readonly_tree(*entry.mapped().node);
  folder->children.insert(std::move(entry));
  folder->mtime_ns = source.parent->mtime_ns;
  return platform::display_text(folder_text + "/" + candidate);
}

std::size_t MemFs::root_len() const { return options_.root.size(); }

std::string MemFs::root_text() const { return platform::display_text(options_.root); }

// --- setting up ---------------------------------------------------------------------------

// A fixture asked for something it cannot set up: the test that asked fails, and the tree is
// left as it is, so the other tests of the program still run and report.
#define SETUP_CHECK(condition, message, ...)                                        \
  do {                                                                              \
    if (!(condition)) {                                                             \
      ADD_FAILURE() << "MemFs set-up: " << (message) << " (" << path.text() << ")"; \
      return __VA_ARGS__;                                                           \
    }                                                                               \
  } while (false)

// Call with the lock held. Returns the node at the path, making it and any missing parents as
// folders; an existing node comes back as it is, so the callers check what they got. Null means
// the test has already been failed.
MemFs::Node* MemFs::add_node(const RelPath& path) {
  SETUP_CHECK(!path.is_root(), "the root exists already", nullptr);
  const std::vector<std::string> parts = parts_of(path);
  // Every part is looked at before anything is made, so a refused call changes nothing.
  const Node* existing = volume_.get();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    SETUP_CHECK(!parts[i].empty() && parts[i].find('/') == std::string::npos,
                "a name must be one part", nullptr);
    // Once a level is missing, nothing below it can exist, so only the remaining names are still
    // checked.
    if (existing == nullptr) continue;
    const auto child = existing->children.find(key(parts[i]));
    existing = child == existing->children.end() ? nullptr : child->second.node.get();
    // Only the levels above the last must be folders; the last may be anything.
    SETUP_CHECK(existing == nullptr || i + 1 == parts.size() || existing->type == Node::Type::Dir,
                "a parent in the way is not a folder", nullptr);
  }
  Node* node = volume_.get();
  for (const std::string& part : parts) node = &dir_child(*node, part);
  return node;
}

void MemFs::add_dir(const RelPath& path) {
  std::lock_guard lock(tree_mutex_);
  Node* node = add_node(path);
  if (node == nullptr) return;
  SETUP_CHECK(node->type == Node::Type::Dir, "something else is there already");
}

void MemFs::add_file(const RelPath& path, std::string_view content, bool readonly) {
  std::lock_guard lock(tree_mutex_);
  Node* node = add_node(path);
  if (node == nullptr) return;
  // A node just made is an empty folder, so a file, a link or a folder with children must have
  // been there before and is refused.
  SETUP_CHECK(node->type == Node::Type::Dir && node->children.empty(),
              "something is there already");
  node->type = Node::Type::File;
  node->data.assign(content.begin(), content.end());
  node->readonly = readonly;
}

void MemFs::add_link(const RelPath& path, std::string target) {
  std::lock_guard lock(tree_mutex_);
  Node* node = add_node(path);
  if (node == nullptr) return;
  SETUP_CHECK(node->type == Node::Type::Dir && node->children.empty(),
              "something is there already");
  node->type = Node::Type::Link;
  // The target is only stored: walks stop at links, so it may name something that does not exist.
  node->link_target = std::move(target);
}

// Stamps whatever is there, a link or the root included. The clock is not moved, and the next
// change to the entry stamps over it.
void MemFs::set_mtime(const RelPath& path, std::int64_t mtime_ns) {
  std::lock_guard lock(tree_mutex_);
  Walk w = walk(parts_of(path));
  SETUP_CHECK(w.err == 0 && w.child, "nothing to stamp there");
  w.node()->mtime_ns = mtime_ns;
}

#undef SETUP_CHECK

void MemFs::set_now_ns(std::int64_t now_ns) {
  std::lock_guard lock(tree_mutex_);
  // The next stamp gets exactly this time, which may lie before earlier ones.
  now_ns_ = now_ns;
}

// --- looking ------------------------------------------------------------------------------

std::optional<FsMeta> MemFs::stat_absolute(std::string_view absolute) const {
  std::lock_guard lock(tree_mutex_);
  const std::vector<std::string> parts = split_absolute(absolute);
  // "/" has no parts and walk() needs one, so the volume is answered directly.
  if (parts.empty()) return volume_->meta();
  Walk w = walk(parts);
  if (w.err != 0 || !w.child) return std::nullopt;
  return w.node()->meta();
}

std::optional<std::string> MemFs::read_absolute(std::string_view absolute) const {
  std::lock_guard lock(tree_mutex_);
  const std::vector<std::string> parts = split_absolute(absolute);
  if (parts.empty()) return std::nullopt;
  Walk w = walk(parts);
  // Only a file has content to give: a folder, a link or a missing entry all yield none.
  if (w.err != 0 || !w.is(Node::Type::File)) return std::nullopt;
  return std::string(w.node()->data.begin(), w.node()->data.end());
}

std::vector<std::string> MemFs::contents_below(std::string_view absolute) const {
  std::lock_guard lock(tree_mutex_);
  std::vector<std::string> out;
  const std::vector<std::string> parts = split_absolute(absolute);
  const Node* top = volume_.get();
  if (!parts.empty()) {
    const Walk w = walk(parts);
    if (w.err != 0 || !w.child) return out;
    top = w.node();
  }
  // A lambda cannot name itself, so it receives itself as `self`. It goes depth first in key
  // order; links add nothing, and a file at the top gives just its own content.
  const auto collect = [&](const auto& self, const Node& node) -> void {
    if (node.type == Node::Type::File) out.emplace_back(node.data.begin(), node.data.end());
    for (const auto& [key, child] : node.children) self(self, *child.node);
  };
  collect(collect, *top);
  return out;
}

// Paths in the order of deletion, as they were before it. Entries that went to an area instead are
// not listed.
std::vector<std::string> MemFs::trashed() const {
  std::lock_guard lock(tree_mutex_);
  std::vector<std::string> out;
  for (const auto& [path, node] : trash_) out.push_back(path);
  return out;
}

// --- breaking things ------------------------------------------------------------------------

void MemFs::set_recycle_bin_failure(std::optional<std::string> reason) {
  std::lock_guard lock(tree_mutex_);
  recycle_failure_ = std::move(reason);
}

void MemFs::inject_fault(FsOp op, std::optional<RelPath> path, std::uint64_t nth, FsError error) {
  std::lock_guard lock(tree_mutex_);
  // Faults are tried in the order they were added and stay in place after firing, until
  // clear_faults().
  faults_.push_back(Fault{op, std::move(path), nth, std::move(error)});
}

void MemFs::clear_faults() {
  std::lock_guard lock(tree_mutex_);
  faults_.clear();
}

std::uint64_t MemFs::calls(FsOp op) const {
  std::lock_guard lock(tree_mutex_);
  // Includes calls that failed or were refused for a bad path; clear_faults() does not reset it.
  return calls_[static_cast<std::size_t>(op)];
}

void MemFs::set_read_hook(ReadHook hook) {
  std::lock_guard lock(tree_mutex_);
  // An empty hook is stored as a null pointer, so the one test in read_at is enough to skip it.
  read_hook_ = hook ? std::make_shared<const ReadHook>(std::move(hook)) : nullptr;
}

}  // namespace test_support
