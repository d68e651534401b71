#pragma once
// Code without unwind tables and frame pointers (NoUnwind.cpp).
namespace nounwind {

// Calls Level9 down to Level0, which writes to address 0.
void Start();

}  // namespace nounwind
