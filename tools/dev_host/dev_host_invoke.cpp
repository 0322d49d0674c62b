/*
 * Turns the dispatcher's reply callback into a blocking call: the callback fulfils a promise and
 * the calling thread waits on its future.
 */
#include "dev_host_invoke.h"

#include <future>
#include <memory>

namespace corvanta::dev_host {

InvokeResult invoke_and_wait(commands::CommandDispatcher& dispatcher, std::string_view name,
                             commands::CommandPayload payload) {
  auto promise = std::make_shared<std::promise<commands::CommandOutcome>>();
  auto future = promise->get_future();
  commands::CommandCall call{
      std::string(name), std::move(payload), std::make_shared<DevHostWindow>(),
      commands::CommandReply([promise](commands::CommandOutcome outcome) { promise->set_value(std::move(outcome)); })};
  InvokeResult result;
  result.handled = dispatcher.dispatch_invoke_command(call);
  // The call object still holds its reply here, so without this answer the wait below would have
  // nothing to end it.
  if (!result.handled) call.reply.answer(std::unexpected(commands::command_not_found_text(name)));
  // Every call is answered: a reply dropped unanswered answers for itself.
  result.outcome = future.get();
  return result;
}

}  // namespace corvanta::dev_host
