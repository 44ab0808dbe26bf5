// tarv-server: the local web server of a live-stream production desk.
#include "app/app.h"
#include "util/log.h"

int main() {
  if (const tarv::Error e = tarv::app::Run()) {
    tarv::log::Event(e.message());
    return 1;
  }
  return 0;
}
