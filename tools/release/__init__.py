"""The code that builds, describes and checks each release, one module for
each thing it knows:

- project: what the project's own files say (version, description,
  licence, copyright) and the checks of what a release is given (version,
  repository address, date); the packages' date rule; the C locale for
  every tool whose output is read;
- files: the release's files: their names, the zip checked against its
  .sha256, the build record's toolchain, the reproducible archive;
- notices: the linker's map read, and the notices format written and read;
- manifests: Scoop's and winget's manifests;
- spdx: the SPDX document;
- notes: the changelog's section and the release's own checks;
- readme: the zip's README.txt, made from the README's parts for it;
- digests: the two builds' digests, compared, and files checked against
  them;
- job: the release's collect step, which collects all of these;
- commands: the commands in tools/ that run them, each a file that only
  names itself, with what each does."""
