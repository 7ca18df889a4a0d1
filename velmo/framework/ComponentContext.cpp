/*
 * Keeps the registered component in an atomic pointer, without owning or deleting it.
 */
#include "framework/ComponentContext.h"

#include <atomic>

namespace {
std::atomic<ComponentContext*> activeComponent{nullptr};
}  // namespace

ComponentContext* GetComponentContext() { return activeComponent; }

void SetComponentContext(ComponentContext* context) { activeComponent = context; }
