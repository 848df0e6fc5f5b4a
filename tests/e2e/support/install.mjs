// An installation of the terminal laid out by hand in a Windows root, as the setup wizard leaves
// it (install folder with its marker, shortcuts, uninstall registration), and decoys beside it
// that no uninstaller may touch.
import { chmodSync, copyFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { ICON, TERMINAL } from './programs.mjs';
import { readHive, UNINSTALL_KEY, writeHive } from './registry.mjs';

export const MARKER_TEXT = 'VORNAK_INSTALL_MARKER_V1\n';

// The uninstallers' two message boxes, as the dialog recorder sees them.
export const UNINSTALL_QUESTION = {
  kind: 'question',
  title: 'Gỡ cài đặt Vornak Plotmere / Uninstall',
  text: 'Bạn có chắc chắn muốn gỡ cài đặt Vornak Plotmere khỏi máy tính không?\n\nDo you want to completely uninstall Vornak Plotmere?',
};
export const UNINSTALL_DONE = {
  kind: 'note',
  title: 'Vornak Plotmere',
  text: 'Đã gỡ cài đặt Vornak Plotmere thành công!\n\nVornak Plotmere has been uninstalled successfully.',
};
const DECOY_UNINSTALL_KEY = 'HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\com.other.app';
const DECOY_SETTINGS_KEY = 'HKEY_CURRENT_USER\\Software\\Other Vendor\\Settings';

// The nine values of the uninstall registration for an install folder.
export function registrationFor(dir) {
  return {
    DisplayName: 'Vornak Plotmere',
    DisplayVersion: '1.10.4.0',
    Publisher: 'Vornak Team',
    InstallLocation: dir,
    DisplayIcon: `${dir}\\icon.ico,0`,
    UninstallString: `"${dir}\\vornak-plotmere.exe" --uninstall`,
    NoModify: { dword: 1 },
    NoRepair: { dword: 1 },
    EstimatedSize: { dword: 216450 },
  };
}

function write(file, content) {
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, content);
}

// Lays out an installation in dir (a Windows path) with the real terminal as its program, the
// shortcuts, and decoys; writes the registry with decoy keys and, unless told not to, the
// uninstall registration (writeRegistry false leaves the registry as it is). Gives the host
// paths to check.
export function layOutInstallation(win, dir = win.defaultInstallDir, { register = true, writeRegistry = true } = {}) {
  const host = win.host(dir);
  mkdirSync(host, { recursive: true });
  copyFileSync(TERMINAL, path.join(host, 'vornak-plotmere.exe'));
  chmodSync(path.join(host, 'vornak-plotmere.exe'), 0o755);
  copyFileSync(ICON, path.join(host, 'icon.ico'));
  write(path.join(host, '.vornak_install_marker'), MARKER_TEXT);
  write(path.join(host, 'WebView2Runtime', 'Installer', 'setup.bin'), 'runtime installer');
  write(path.join(host, 'WebView2Runtime', 'msedgewebview2.bin'), 'runtime');
  // A shortcut file's content plays no part in its removal.
  write(win.host(win.desktopShortcut), 'shortcut');
  write(win.host(`${win.startMenuFolder}\\Vornak Plotmere.lnk`), 'shortcut');

  const parent = dir.slice(0, dir.lastIndexOf('\\'));
  const decoys = [
    win.host(`${win.vars.USERPROFILE}\\Desktop\\Other App.lnk`),
    win.host(`${win.vars.APPDATA}\\Microsoft\\Windows\\Start Menu\\Programs\\Other App\\Other App.lnk`),
    win.host(`${parent}\\Other App\\other.exe`),
    // Not one of the product's folder names, though it holds a marker.
    win.host(`${parent}\\Vornak Plotmere 2\\.vornak_install_marker`),
    win.host(`${parent}\\Vornak Plotmere 2\\vornak-plotmere.exe`),
  ];
  for (const d of decoys) write(d, d.endsWith('.vornak_install_marker') ? MARKER_TEXT : 'decoy');

  const keys = {
    [DECOY_UNINSTALL_KEY]: { DisplayName: 'Other App', InstallLocation: `${parent}\\Other App` },
    [DECOY_SETTINGS_KEY]: { Theme: 'dark' },
  };
  if (register) keys[UNINSTALL_KEY] = registrationFor(dir);
  if (writeRegistry) writeHive(win.root, 'HKEY_CURRENT_USER', keys);

  return {
    dir,
    host,
    exe: path.join(host, 'vornak-plotmere.exe'),
    parentHost: win.host(parent),
    decoys,
    decoyKeys: [DECOY_UNINSTALL_KEY, DECOY_SETTINGS_KEY],
    // What is left of the installation: each item that still exists.
    remains() {
      const items = {
        folder: host,
        desktopShortcut: win.host(win.desktopShortcut),
        startMenuFolder: win.host(win.startMenuFolder),
      };
      const left = Object.entries(items).filter(([, p]) => existsSync(p)).map(([k]) => k);
      if (readHiveKeyExists(win, UNINSTALL_KEY)) left.push('registration');
      return left;
    },
    decoysLeft() {
      return decoys.filter((d) => existsSync(d) && readFileSync(d, 'utf8').length > 0).length === decoys.length
        && this.decoyKeys.every((k) => readHiveKeyExists(win, k));
    },
  };
}

export function readHiveKeyExists(win, keyPath) {
  for (const name of readHive(win.root).keys()) if (name.toLowerCase() === keyPath.toLowerCase()) return true;
  return false;
}
