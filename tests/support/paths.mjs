// Where the repository and the build folder are, for tests started by CTest or by hand.
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const REPO_ROOT = process.env.VORNAK_SOURCE_DIR
  || path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
export const BUILD_DIR = process.env.VORNAK_BUILD_DIR || null;
