#pragma once
// Code built without frame pointers (Frameless.cpp).
namespace frameless {

// Recurses until the stack overflows.
int Deep(int depth);
void Overflow();

}  // namespace frameless
