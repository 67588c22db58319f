export function App() {
  return <main>corvane</main>;
}
