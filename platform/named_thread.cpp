/*
 * Starts a pthread under a given name and stack size and lets a handle follow it. `start` puts the
 * name, the body and a finished flag in one `Shared` block, owned jointly by the handle and the
 * new thread, so either may go first. `run` sets the name, calls the body, destroys it and then
 * raises the flag that `finished` reads. `joinable_` belongs to the handle alone and has no lock;
 * it makes sure a thread is joined or detached once.
 */
#include "platform/named_thread.h"

#include <atomic>
#include <system_error>
#include <utility>

#include "platform/check.h"

namespace platform {

struct NamedThread::Shared {
  std::string name;
  Body body;
  // The one field both sides touch while the thread runs, hence atomic. The name and body are
  // written before pthread_create and belong to the new thread afterwards.
  std::atomic<bool> finished{false};
};

namespace {

// Destroys a pthread attribute set however the start ends.
class ThreadAttributes {
 public:
  ThreadAttributes() : error_(pthread_attr_init(&attributes_)) {}
  ~ThreadAttributes() {
    // Only a set that was initialised may be destroyed.
    if (error_ == 0) pthread_attr_destroy(&attributes_);
  }
  ThreadAttributes(const ThreadAttributes&) = delete;
  ThreadAttributes& operator=(const ThreadAttributes&) = delete;

  int init_error() const { return error_; }
  pthread_attr_t* get() { return &attributes_; }

 private:
  pthread_attr_t attributes_;
  int error_;
};

}  // namespace

void* NamedThread::run(void* argument) noexcept {
  auto* handed = static_cast<std::shared_ptr<Shared>*>(argument);
  // Takes the reference over into this frame and frees the heap holder before the body runs,
  // however long that takes.
  const std::shared_ptr<Shared> shared = std::move(*handed);
  delete handed;
  pthread_setname_np(pthread_self(), shared->name.c_str());
  shared->body();
  // What the body captured goes before the thread counts as finished, so a caller who sees it
  // finished also sees those captures released.
  shared->body = nullptr;
  // Pairs with the acquire load in `finished`: whoever reads true also sees all that the body
  // wrote. The thread itself is still about to return, so a join may yet wait briefly.
  shared->finished.store(true, std::memory_order_release);
  return nullptr;
}

std::string ThreadStartError::text() const {
  return std::system_category().message(error_number);
}

std::expected<NamedThread, ThreadStartError> NamedThread::start(std::string_view name, Body body,
                                                                std::size_t stack_bytes) {
  // Linux keeps 16 bytes for a thread name, the closing NUL included.
  CHECK(name.size() <= kMaxNameBytes, "a thread name holds at most 15 bytes");
  CHECK(name.find('\0') == std::string_view::npos, "a thread name holds no NUL");
  CHECK(static_cast<bool>(body), "a thread needs a body");
  auto shared = std::make_shared<Shared>();
  shared->name = std::string(name);
  shared->body = std::move(body);

  ThreadAttributes attributes;
  if (attributes.init_error() != 0)
    return std::unexpected(ThreadStartError{attributes.init_error()});
  if (const int error = pthread_attr_setstacksize(attributes.get(), stack_bytes); error != 0) {
    return std::unexpected(ThreadStartError{error});
  }
  // pthread_create passes on a single void*, so the reference travels in a heap holder. `run`
  // deletes it once the thread exists; if creation fails, `run` is never called and it is deleted
  // here.
  auto* handed = new std::shared_ptr<Shared>(shared);
  pthread_t id{};
  if (const int error = pthread_create(&id, attributes.get(), &NamedThread::run, handed);
      error != 0) {
    delete handed;
    return std::unexpected(ThreadStartError{error});
  }
  return NamedThread(id, std::move(shared));
}

NamedThread::NamedThread(pthread_t id, std::shared_ptr<Shared> shared)
    : id_(id), joinable_(true), shared_(std::move(shared)) {}

NamedThread::NamedThread(NamedThread&& other) noexcept
    : id_(other.id_),
      joinable_(std::exchange(other.joinable_, false)),
      shared_(std::move(other.shared_)) {}

NamedThread& NamedThread::operator=(NamedThread&& other) noexcept {
  if (this != &other) {
    // The thread held so far has to be let go before its id is overwritten, or nothing could join
    // or detach it any more.
    if (joinable_) detach();
    id_ = other.id_;
    joinable_ = std::exchange(other.joinable_, false);
    shared_ = std::move(other.shared_);
  }
  return *this;
}

NamedThread::~NamedThread() {
  if (joinable_) detach();
}

bool NamedThread::joinable() const { return joinable_; }

bool NamedThread::finished() const {
  CHECK(shared_ != nullptr, "finished asked of a moved-from thread handle");
  return shared_->finished.load(std::memory_order_acquire);
}

void NamedThread::join() {
  CHECK(joinable_, "join of a thread handle that holds no thread");
  const int error = pthread_join(id_, nullptr);
  CHECK(error == 0, "pthread_join failed");
  // `shared_` stays, so `finished` can still be asked after a join or a detach.
  joinable_ = false;
}

void NamedThread::detach() {
  CHECK(joinable_, "detach of a thread handle that holds no thread");
  const int error = pthread_detach(id_);
  CHECK(error == 0, "pthread_detach failed");
  joinable_ = false;
}

std::string current_thread_name() {
  char name[NamedThread::kMaxNameBytes + 1] = {};
  // A failed call gives an empty name.
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) return {};
  return name;
}

}  // namespace platform
