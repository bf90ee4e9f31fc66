// GET /api/events: the event stream as a chunked text/event-stream answer.
// httplib runs the provider on a worker of the elastic pool, so an open
// stream never holds a worker other requests need.
#include "server/event_stream.h"
#include "server/routes.h"

namespace qiva::server {

void register_event_routes(httplib::Server& svr) {
  svr.Get("/api/events", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Cache-Control", "no-cache");
    res.set_header("X-Accel-Buffering", "no");
    auto stream = std::make_shared<EventStream>();
    res.set_chunked_content_provider(
        "text/event-stream",
        [stream](size_t, httplib::DataSink& sink) {
          return stream->pump([&](const std::string& text) { return sink.write(text.data(), text.size()); },
                              [&] { return sink.is_writable(); });
        },
        [stream](bool) { BUS.unsubscribe(stream->subscriber()); });
  });
}

}  // namespace qiva::server
