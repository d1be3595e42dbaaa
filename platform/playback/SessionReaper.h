#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <thread>

struct TPlayerSession;

// Sessions end on threads of their own: joining the decoders and freeing the codecs does not hold up
// the window.
struct TSessionReaper {
    struct Job {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::list<Job> jobs;

    void Reap(std::unique_ptr<TPlayerSession> s);
    void Prune();
    void JoinAll();
};
