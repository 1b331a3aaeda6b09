/* A library that stands in for OpenMPI's libmpi.so.40 and defines none of
 * its calls: first on the library path, it hides the real one, as on a
 * machine without OpenMPI, so that whatever needs MPI fails to load. */
int ks_test_no_mpi_here;
