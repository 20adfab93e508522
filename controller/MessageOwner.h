// A window that owns the message boxes shown on its behalf. The controller only passes it on
// to the services that show the boxes; the user interface, which made the window, is the one
// that knows what it is (ui/OwnerWindow.h), so no toolkit type reaches the controller.
#pragma once

namespace Velmora {

class MessageOwner {
  public:
    virtual ~MessageOwner() = default;

  protected:
    MessageOwner() = default;
    MessageOwner(const MessageOwner&) = default;
    MessageOwner& operator=(const MessageOwner&) = default;
};

}  // namespace Velmora
