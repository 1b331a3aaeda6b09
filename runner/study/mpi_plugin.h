/* The calls a study makes of MPI, from the plugin libkestrom_mpi.so, the
 * one part of kestrom that links against an MPI library: kestrom loads it
 * only when a launcher has started it as one of several ranks, so that it
 * starts on a machine without MPI. Plain C, so that no C++ type crosses
 * into code that another build may have made. */
#ifndef KESTROM_RUNNER_MPI_PLUGIN_H
#define KESTROM_RUNNER_MPI_PLUGIN_H

#ifdef __cplusplus
extern "C" {
#endif

/* Changed with every change to KsMpi below: a plugin of another version is
 * refused. */
#define KS_MPI_PLUGIN_VERSION 1

typedef struct KsMpi {
  int version; /* KS_MPI_PLUGIN_VERSION */
  /* MPI_Init_thread (one thread calls MPI) and this rank and the size of
   * MPI_COMM_WORLD. */
  void (*start)(int* rank, int* size);
  /* Sends or receives `bytes` bytes, with `tag`, and returns when done,
   * waiting as a sleeper rather than spinning a core. */
  void (*send)(const void* data, int bytes, int to, int tag);
  void (*receive)(void* data, int bytes, int from, int tag);
  /* Whether a message has come, without waiting: its source and tag. */
  int (*probe)(int* from, int* tag);
  void (*abort)(int code);
  void (*finish)(void);
} KsMpi;

/* The plugin's one export. */
const KsMpi* ks_mpi_plugin(void);

#ifdef __cplusplus
}
#endif

#endif
