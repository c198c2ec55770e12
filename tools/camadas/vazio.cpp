// The entry point of the layering checks: each links one folder's objects, whole, with only
// the folders before it, so a call into a later folder stops the build.
int main() { return 0; }
