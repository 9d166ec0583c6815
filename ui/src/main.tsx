// Entry of the page. The host relies on these globals: boot() (run by the page
// itself once loaded), show(view) for the tray's quick views,
// window.__agentEvent(event) for pushed events, and loadRodadod(day) which opens
// the grade plan.
import { render } from 'preact';
import { App } from './App';
import { dispatchEvent } from './lib/bridge';
import { isViewId, navigate } from './lib/nav';
import './styles.css';

declare global {
  interface Window {
    boot: () => void;
    show: (view: string) => void;
    loadRodadod: (day?: string) => void;
    __agentEvent: (event: unknown) => void;
  }
}

let booted = false;

window.boot = () => {
  const root = document.getElementById('app');
  if (!root || booted) return;
  booted = true;
  render(<App />, root);
};

window.show = (view: string) => {
  if (isViewId(view)) navigate(view);
};

window.loadRodadod = (day?: string) => {
  navigate('rooms', typeof day === 'string' ? day : '');
};

window.__agentEvent = (event: unknown) => {
  // The desktop host hands over an object; accept a JSON text as well.
  if (typeof event === 'string') {
    try {
      dispatchEvent(JSON.parse(event));
    } catch {
      /* not an event */
    }
    return;
  }
  dispatchEvent(event);
};

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', () => window.boot());
else window.boot();
