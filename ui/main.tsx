import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import '@fontsource-variable/inter';
import '@fontsource-variable/jetbrains-mono';
import './frame/base.css';
import { App } from './frame/App';
import { UpdateBanner } from './frame/UpdateBanner';

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App banner={<UpdateBanner />} />
  </StrictMode>,
);
