#include "ui/PostedCalls.h"

#include <glib.h>

#include <utility>

namespace Velmora {

PostedCalls::PostedCalls() : _queue(std::make_shared<Queue>()) {}

PostedCalls::~PostedCalls() {
    std::deque<std::function<void()>> dropped;
    {
        const std::lock_guard<std::mutex> lock(_queue->mutex);
        _queue->closed = true;
        dropped.swap(_queue->calls);
    }
}

void PostedCalls::post(std::function<void()> call) {
    bool schedule = false;
    {
        const std::lock_guard<std::mutex> lock(_queue->mutex);
        if (_queue->closed) {
            return;
        }
        _queue->calls.push_back(std::move(call));
        schedule = !_queue->scheduled;
        _queue->scheduled = true;
    }
    if (schedule) {
        // One event of the window thread's queue runs everything posted until then; it
        // holds its own reference, so it is harmless when it fires after the owner went.
        // Always queued, also when posted from the window thread itself.
        auto* const held = new std::shared_ptr<Queue>(_queue);
        GSource* const source = g_idle_source_new();
        g_source_set_priority(source, G_PRIORITY_DEFAULT);
        g_source_set_callback(source, &PostedCalls::dispatch, held, [](void* data) {
            delete static_cast<std::shared_ptr<Queue>*>(data);
        });
        g_source_attach(source, g_main_context_default());
        g_source_unref(source);
    }
}

void PostedCalls::flush() {
    run(*_queue);
}

int PostedCalls::dispatch(void* queue) {
    Queue& held = **static_cast<std::shared_ptr<Queue>*>(queue);
    {
        const std::lock_guard<std::mutex> lock(held.mutex);
        held.scheduled = false;
    }
    run(held);
    return G_SOURCE_REMOVE;
}

void PostedCalls::run(Queue& queue) {
    for (;;) {
        std::function<void()> call;
        {
            const std::lock_guard<std::mutex> lock(queue.mutex);
            if (queue.closed || queue.calls.empty()) {
                return;
            }
            call = std::move(queue.calls.front());
            queue.calls.pop_front();
        }
        call();
    }
}

}  // namespace Velmora
