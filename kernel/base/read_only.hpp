// Whether a model's text lies in a loaded object's read-only segment: its
// string literals. Such bytes cannot change while the object stays loaded,
// so a name guessed by its address needs no comparison to confirm it.
#ifndef KESTROM_READ_ONLY_HPP
#define KESTROM_READ_ONLY_HPP

namespace kestrom {

// True only for a pointer into a non-writable loaded segment; a buffer on
// the stack or the heap, or anything unknown, gives false. Costs a look at
// the loader's list (the segments are kept until an object comes or goes):
// for a guess's first use, never per look-up.
bool in_read_only_image(const void* p);

// How many loaded objects the loader has unloaded in this process so far.
// A guess by the address of a literal holds only while its object stays:
// the run compares this count at its start and as it goes.
unsigned long long objects_unloaded();

}  // namespace kestrom

#endif  // KESTROM_READ_ONLY_HPP
