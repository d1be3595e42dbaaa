/*
 * Deletes each session on a thread of its own and keeps that thread in a list until it is joined.
 */
#include "platform/playback/SessionReaper.h"

#include "platform/playback/PlayerSession.h"

void TSessionReaper::Reap(std::unique_ptr<TPlayerSession> s) {
    Prune();
    s->RequestStop();
    auto done = std::make_shared<std::atomic<bool>>(false);
    TPlayerSession* raw = s.release();
    jobs.push_back({std::thread([raw, done] {
                        delete raw;
                        *done = true;
                    }),
                    done});
}

void TSessionReaper::Prune() {
    for (auto it = jobs.begin(); it != jobs.end();) {
        // The flag is set after the delete, so this join hardly waits.
        if (*it->done) {
            it->thread.join();
            it = jobs.erase(it);
        } else {
            ++it;
        }
    }
}

void TSessionReaper::JoinAll() {
    // Blocks until unfinished deletions end too; destroying a joinable std::thread would terminate
    // the program.
    for (Job& j : jobs) j.thread.join();
    jobs.clear();
}
